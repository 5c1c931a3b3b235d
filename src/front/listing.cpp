#include "front/listing.hpp"

#include <cstddef>
#include <cstring>

#include "front/petscii_glyphs.hpp"
#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "image/header.hpp"

namespace {

constexpr std::uint8_t PETSCII_BLANK = 0x20;
constexpr std::uint8_t PETSCII_QUOTE = 0x22;

constexpr const char* MARK_CHANGED = "> ";
// A section shows its path, its header and its free blocks besides its entries.
constexpr std::size_t SECTION_EXTRA_LINES = 3;
constexpr const char* MARK_UNCHANGED = "  ";

void add_text(ListingLine* line, const std::string& text, bool reverse = false)
{
    // The fixed texts are plain ASCII letters, digits and signs, which share their PETSCII codes.
    for (const char c : text) line->cells.push_back({static_cast<std::uint8_t>(c), reverse});
}

void add_code(ListingLine* line, std::uint8_t code, bool reverse = false)
{
    line->cells.push_back({code, reverse});
}

// The drive pads with shifted spaces; they show as blanks.
std::uint8_t blank_fill(std::uint8_t code) { return code == FILL_BYTE ? PETSCII_BLANK : code; }

ListingLine header_line(const DiskHeader& header)
{
    ListingLine line;
    line.cells.reserve(UPPER_COLUMN_WIDTH);
    add_text(&line, "0 ");
    add_code(&line, PETSCII_QUOTE, true);
    for (const std::uint8_t code : header.disk_name) add_code(&line, blank_fill(code), true);
    add_code(&line, PETSCII_QUOTE, true);
    add_code(&line, PETSCII_BLANK, true);
    for (const std::uint8_t code : header.disk_id) add_code(&line, blank_fill(code), true);
    add_code(&line, PETSCII_BLANK, true);
    for (const std::uint8_t code : header.dos_type) add_code(&line, blank_fill(code), true);
    return line;
}

// A tape's header: its name in quotes, reversed from the first quote on, as a disk's is.
ListingLine title_line(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    const std::uint8_t* header =
        loaded_sector(image, sector_offset(kind, kind.header) / SECTOR_SIZE);
    ListingLine line;
    add_text(&line, "0 ");
    add_code(&line, PETSCII_QUOTE, true);
    for (std::size_t i = 0; i < image.listed.list.title_length; ++i) {
        add_code(&line, blank_fill(header[kind.disk_name_offset + i]), true);
    }
    add_code(&line, PETSCII_QUOTE, true);
    return line;
}

// LIST prints the block count as a line number and a blank; the drive adds blanks so that
// the quotes of counts up to 999 line up, and one blank for larger counts.
std::string block_count_text(unsigned blocks)
{
    std::string text = std::to_string(blocks);
    const std::size_t blanks = blocks < 10 ? 4 : blocks < 100 ? 3 : 2;
    return text.append(blanks, ' ');
}

ListingLine entry_line(const DirEntry& entry, const std::uint8_t* name)
{
    ListingLine line;
    line.cells.reserve(UPPER_COLUMN_WIDTH);
    add_text(&line, block_count_text(entry.blocks));

    // The first shifted space closes the quote; the rest of the field shows after it.
    add_code(&line, PETSCII_QUOTE);
    bool closed = false;
    for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
        const std::uint8_t code = name[i];
        if (code == FILL_BYTE && !closed) {
            add_code(&line, PETSCII_QUOTE);
            closed = true;
        } else {
            add_code(&line, blank_fill(code));
        }
    }
    add_code(&line, closed ? PETSCII_BLANK : PETSCII_QUOTE);

    add_text(&line, entry.closed ? " " : "*");
    add_text(&line, file_type_name(entry.type));
    add_text(&line, entry.locked ? "<" : " ");
    return line;
}

// Every glyph takes one cell: the table holds no wide characters.
void append_cells(std::string* out, const std::vector<ListingCell>& cells, std::size_t count,
                  bool lower_case, bool reverse_video)
{
    bool reversed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const PetsciiGlyph& glyph = PETSCII_GLYPHS[cells[i].code];
        const bool reverse = cells[i].reverse || glyph.reverse;
        if (reverse_video && reverse != reversed) {
            out->append(reverse ? "\x1b[7m" : "\x1b[27m");
            reversed = reverse;
        }
        append_utf8(out, lower_case ? glyph.lower : glyph.upper);
    }
    if (reversed) out->append("\x1b[27m");
}

// Cells up to the last one that shows anything: a plain blank at the end is not drawn.
std::size_t shown_length(const std::vector<ListingCell>& cells)
{
    std::size_t length = cells.size();
    while (length > 0 && cells[length - 1].code == PETSCII_BLANK && !cells[length - 1].reverse) {
        --length;
    }
    return length;
}

}  // namespace

// A 1541 reads past its own table of type names for 5 to 7 and prints letters that mean
// nothing, so those show as "???"; a 1581 names its partitions in its own table.
const char* file_type_name(FileType type)
{
    switch (type) {
    case FileType::del:
        return "DEL";
    case FileType::seq:
        return "SEQ";
    case FileType::prg:
        return "PRG";
    case FileType::usr:
        return "USR";
    case FileType::rel:
        return "REL";
    case FileType::partition:
        return "CBM";
    case FileType::directory:
        return "DIR";
    case FileType::unknown:
        break;
    }
    return "???";
}

void append_utf8(std::string* out, char32_t code_point)
{
    const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
    const std::uint32_t cp = code_point;
    if (cp < 0x80) {
        out->push_back(byte(cp));
    } else if (cp < 0x800) {
        out->push_back(byte(0xC0 | cp >> 6));
        out->push_back(byte(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(byte(0xE0 | cp >> 12));
        out->push_back(byte(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(byte(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(byte(0xF0 | cp >> 18));
        out->push_back(byte(0x80 | (cp >> 12 & 0x3F)));
        out->push_back(byte(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(byte(0x80 | (cp & 0x3F)));
    }
}

std::vector<NameBytes> directory_names(const DiskImage& image, const Directory& directory)
{
    std::vector<NameBytes> names;
    names.reserve(directory.entries.size());
    for (const DirEntry& entry : directory.entries) {
        NameBytes name;
        std::memcpy(name.data(), entry_name(image, entry), NAME_LENGTH);
        names.push_back(name);
    }
    return names;
}

std::size_t listing_line_count(const Directory& directory)
{
    std::size_t count = root_entry_count(directory) + (directory.lists_header ? 1 : 0) +
                        (directory.lists_blocks_free ? 1 : 0);
    for (const DirectorySection& section : directory.sections) {
        count += section.entry_count + SECTION_EXTRA_LINES;
    }
    return count;
}

namespace {

ListingLine entry_listing_line(const DiskImage& image, const Directory& directory,
                               const std::vector<NameBytes>& original_names, std::size_t i)
{
    const std::uint8_t* name = entry_name(image, directory.entries[i]);
    ListingLine line = entry_line(directory.entries[i], name);
    line.changed = i >= original_names.size() ||
                   std::memcmp(name, original_names[i].data(), NAME_LENGTH) != 0;
    return line;
}

ListingLine blocks_free_line(unsigned blocks_free)
{
    ListingLine free_line;
    add_text(&free_line, std::to_string(blocks_free) + " BLOCKS FREE.");
    return free_line;
}

// A section's path as a CMD drive writes one, from the top: //GAMES/ACTION/, each name up to
// its first shifted space.
ListingLine path_line(const DiskImage& image, const Directory& directory,
                      const DirectorySection& section)
{
    ListingLine line;
    add_text(&line, "//");
    for (const std::size_t level : section.path) {
        const std::uint8_t* name = entry_name(image, directory.entries[level]);
        for (std::size_t i = 0; i < NAME_LENGTH && name[i] != FILL_BYTE; ++i) {
            add_code(&line, name[i]);
        }
        add_text(&line, "/");
    }
    return line;
}

// A section's lines: its path, its header, its entries, its free blocks.
ListingLine section_line(const DiskImage& image, const Directory& directory,
                         const std::vector<NameBytes>& original_names,
                         const DirectorySection& section, std::size_t index)
{
    if (index == 0) return path_line(image, directory, section);
    if (index == 1) {
        const ImageKind& kind = *image.kind;
        const std::uint8_t* sector = loaded_sector(image, section.header_offset / SECTOR_SIZE);
        DiskHeader header;
        std::memcpy(header.disk_name.data(), sector + kind.disk_name_offset, DISK_NAME_LENGTH);
        std::memcpy(header.disk_id.data(), sector + kind.disk_id_offset, 2);
        std::memcpy(header.dos_type.data(), sector + kind.dos_type_offset, 2);
        ListingLine line = header_line(header);
        line.changed = std::memcmp(header.disk_name.data(), section.header_name.data(),
                                   NAME_LENGTH) != 0;
        return line;
    }
    if (index - 2 < section.entry_count) {
        return entry_listing_line(image, directory, original_names,
                                  section.first_entry + index - 2);
    }
    return blocks_free_line(section.partition ? section.blocks_free
                                              : read_disk_header(image).blocks_free);
}

}  // namespace

ListingLine listing_line(const DiskImage& image, const Directory& directory,
                         const std::vector<NameBytes>& original_names, std::size_t index)
{
    const std::size_t root_entries = root_entry_count(directory);
    const std::size_t root_lines =
        root_entries + (directory.lists_header ? 1 : 0) + (directory.lists_blocks_free ? 1 : 0);
    if (index >= root_lines) {
        std::size_t at = index - root_lines;
        for (const DirectorySection& section : directory.sections) {
            const std::size_t lines = section.entry_count + SECTION_EXTRA_LINES;
            if (at < lines) return section_line(image, directory, original_names, section, at);
            at -= lines;
        }
    }
    if (!directory.lists_header) ++index;
    if (index == 0 && image.listed.list.title_length > 0) return title_line(image);
    if (index == 0) return header_line(read_disk_header(image));
    if (index > root_entries) return blocks_free_line(read_disk_header(image).blocks_free);
    return entry_listing_line(image, directory, original_names, index - 1);
}

std::vector<ListingLine> build_listing(const DiskImage& image, const Directory& directory,
                                       const std::vector<NameBytes>& original_names)
{
    std::vector<ListingLine> lines;
    lines.reserve(listing_line_count(directory));
    for (std::size_t i = 0; i < listing_line_count(directory); ++i) {
        lines.push_back(listing_line(image, directory, original_names, i));
    }
    return lines;
}

void render_line(const ListingLine& line, bool reverse_video, std::string* out)
{
    out->append(line.changed ? MARK_CHANGED : MARK_UNCHANGED);
    const std::size_t length = shown_length(line.cells);
    append_cells(out, line.cells, length, false, reverse_video);
    const std::size_t pad = length < UPPER_COLUMN_WIDTH ? UPPER_COLUMN_WIDTH - length : 0;
    out->append(pad + LISTING_GAP, ' ');
    append_cells(out, line.cells, length, true, reverse_video);
    out->push_back('\n');
}

std::string render_listing(const std::vector<ListingLine>& lines, bool reverse_video)
{
    std::string out;
    // Most cells are one to four bytes of UTF-8, twice a line, with the mark and the gap.
    out.reserve(lines.size() * (4 * UPPER_COLUMN_WIDTH + LISTING_GAP + 2));
    for (const ListingLine& line : lines) render_line(line, reverse_video, &out);
    return out;
}

std::size_t utf8_character_at(const std::string& text, std::size_t at, char32_t* code_point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        cp = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        cp = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        cp = lead & 0x07;
        least = 0x10000;
    }
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (byte(at + k) & 0xC0) == 0x80;
        cp = cp << 6 | (byte(at + k) & 0x3F);
    }
    if (valid && length > 1) {
        valid = cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!valid) return 0;
    *code_point = cp;
    return length;
}

bool decode_utf8(const std::string& text, std::vector<char32_t>* out, std::size_t* bad_column)
{
    out->clear();
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8_character_at(text, i, &cp);
        if (length == 0) {
            *bad_column = out->size() + 1;
            return false;
        }
        out->push_back(cp);
        i += length;
    }
    return true;
}
