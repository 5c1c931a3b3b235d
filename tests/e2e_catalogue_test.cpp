// The catalogue, -list -json, on every kind of image: each line read back with the library,
// every entry's fields held to the bytes of the image and to the listing -list prints of it;
// many images in one run, with a failure and a stopped walk among them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collection_fixture.hpp"
#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "g64_fixtures.hpp"
#include "gzip_data.hpp"
#include "image/dir_entry.hpp"

namespace {

// One entry as the test lays it out in the first directory sector.
struct Entry {
    std::uint8_t type;  // the whole type byte
    Bytes name;
    Bytes nice;  // the name as -nice leaves it
    std::uint8_t track;
    std::uint8_t sector;
    unsigned blocks;
    const char* type_name;  // as the listing shows it
};

const Bytes FULL_NAME = petscii("SIXTEEN LETTERS!");

// Every type and flag, a name -nice changes, a full name, a block count of every width.
std::vector<Entry> entries_of(std::size_t size)
{
    const bool partitions = size == D81_SIZE;
    return {
        {PRG, LINE_NAME, LINE_NICE, 17, 0, 1, "PRG"},
        {0xC1, petscii("NOTES"), petscii("NOTES"), 1, 20, 300, "SEQ"},
        {0x03, FULL_NAME, FULL_NAME, 3, 7, 0, "USR"},
        {0x84, {0x62, 'R'}, {0xDD, 'R'}, 35, 16, 65535, "REL"},
        {0x80, petscii("GONE"), petscii("GONE"), 0, 0, 12, "DEL"},
        {0x45, petscii("PART"), petscii("PART"), 40, 3, 99, partitions ? "CBM" : "???"},
    };
}

const Bytes DISK_NAME = {'C', 'A', 'T', 0x62, 'A', 'L', 'O', 'G'};
const Bytes DISK_ID = {'C', 'T'};
const Bytes DOS_TYPE = {'2', 'A'};

void put(Bytes& image, std::size_t at, const Bytes& bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        image.at(at + i) = i < bytes.size() ? bytes[i] : FILL_BYTE;
    }
}

// A disk of the size's kind with the header's fields and entries_of in its first directory
// sector.
Bytes catalogue_image(std::size_t size)
{
    Bytes image = formatted_image(size);
    const ImageKind& kind = kind_of(size);
    const std::size_t header = offset_in(size, kind.header.track, kind.header.sector);
    put(image, header + kind.disk_name_offset, DISK_NAME, 16);
    put(image, header + kind.disk_id_offset, DISK_ID, 2);
    put(image, header + kind.dos_type_offset, DOS_TYPE, 2);
    const TrackSector first = first_directory_sector(size);
    const std::vector<Entry> entries = entries_of(size);
    for (std::size_t slot = 0; slot < entries.size(); ++slot) {
        const Entry& e = entries[slot];
        set_entry(image, first.track, first.sector, static_cast<int>(slot), e.type, e.name);
        const std::size_t at = offset_in(size, first.track, first.sector) + slot * ENTRY_SIZE;
        image.at(at + START_TRACK_OFFSET) = e.track;
        image.at(at + START_SECTOR_OFFSET) = e.sector;
        image.at(at + BLOCK_COUNT_OFFSET) = static_cast<std::uint8_t>(e.blocks & 0xFF);
        image.at(at + BLOCK_COUNT_OFFSET + 1) = static_cast<std::uint8_t>(e.blocks >> 8);
    }
    return image;
}

std::string hex_of(const Bytes& bytes, std::size_t length)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = i < bytes.size() ? bytes[i] : FILL_BYTE;
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

// A line of text as its code points: a listing gives every glyph one cell.
std::u32string code_points(const std::string& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (text[i + k] & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

std::u32string trimmed(std::u32string text)
{
    while (!text.empty() && text.back() == U' ') text.pop_back();
    return text;
}

// A listing line's mark and its two columns, the upper-case set's and the lower-case set's.
struct ListingColumns {
    std::u32string mark;
    std::u32string upper;
    std::u32string lower;
};

ListingColumns columns(const std::string& line)
{
    const std::u32string cells = code_points(line);
    const std::size_t upper_end = 2 + 30;
    return {cells.substr(0, 2), trimmed(cells.substr(2, 30)), cells.substr(upper_end + 4)};
}

std::u32string text32(const std::string& ascii) { return code_points(ascii); }

std::string lower_ascii(std::string text)
{
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// An entry's line as the listing draws it in one set, made from the catalogue's fields: the
// block count, the name in quotes and its padding as blanks, the flags and the type.
std::u32string entry_column(const nlohmann::json& entry, const char* set)
{
    const unsigned blocks = entry["blocks"];
    std::string count = std::to_string(blocks);
    count.append(blocks < 10 ? 4 : blocks < 100 ? 3 : 2, ' ');
    const std::u32string name = code_points(entry["name"][set].get<std::string>());
    std::string flags = entry["closed"] ? " " : "*";
    flags += entry["type"].get<std::string>();
    flags += entry["locked"] ? "<" : " ";
    if (std::string(set) == "lower") flags = lower_ascii(flags);
    return trimmed(text32(count) + U"\"" + name + U"\"" + std::u32string(16 - name.size(), U' ') +
                   text32(flags));
}

std::u32string padded(const nlohmann::json& field, const char* set, std::size_t length)
{
    const std::u32string text = code_points(field[set].get<std::string>());
    return text + std::u32string(length - text.size(), U' ');
}

std::u32string header_column(const nlohmann::json& header, const char* set)
{
    return text32("0 \"") + padded(header["name"], set, 16) + U"\" " +
           padded(header["id"], set, 2) + U" " + padded(header["dos_type"], set, 2);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The catalogue object of one image against the listing of the same image, line by line.
void expect_as_listed(const nlohmann::json& image, const std::string& listing)
{
    const std::vector<std::string> lines = lines_of(listing);
    const nlohmann::json& entries = image["entries"];
    ASSERT_EQ(lines.size(), entries.size() + 2);
    const ListingColumns header = columns(lines[0]);
    EXPECT_EQ(header.upper, header_column(image["header"], "upper"));
    EXPECT_EQ(trimmed(header.lower), header_column(image["header"], "lower"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const ListingColumns line = columns(lines[i + 1]);
        EXPECT_EQ(entries[i]["index"], i);
        EXPECT_EQ(line.mark, entries[i]["changed"] ? U"> " : U"  ");
        EXPECT_EQ(line.upper, entry_column(entries[i], "upper"));
        EXPECT_EQ(trimmed(line.lower), entry_column(entries[i], "lower"));
    }
    const std::string free = std::to_string(image["blocks_free"].get<unsigned>());
    EXPECT_EQ(columns(lines.back()).upper, text32(free + " BLOCKS FREE."));
    EXPECT_EQ(trimmed(columns(lines.back()).lower), text32(free + " blocks free."));
}

struct KindCase {
    const char* name;
    std::size_t size;   // of the D64, D71, D81, D80 or D82 the file holds
    const char* file;   // its name in the test's folder
    bool g64 = false;   // written as cc1541 makes a G64 of it
    bool gzip = false;  // written gzipped
    const char* family = nullptr;  // where not the size's
    unsigned tracks = 0;           // with family
};

const KindCase KIND_CASES[] = {
    {"D64", D64_SIZE, "a.d64"},
    {"D64WithErrors", D64_ERRORS_SIZE, "a.d64"},
    {"D64Of40Tracks", D64_40_SIZE, "a.d64"},
    {"D71", D71_SIZE, "a.d71"},
    {"D81", D81_SIZE, "a.d81"},
    {"D80", D80_SIZE, "a.d80"},
    {"D82WithErrors", D82_ERRORS_SIZE, "a.d82"},
    {"GzipD80", D80_ERRORS_SIZE, "a.d80.gz", false, true},
    {"G64", D64_SIZE, "a.g64", true, false, "G64", 35},
    {"Gzip", D71_SIZE, "a.d71.gz", false, true},
};

}  // namespace

TEST(CatalogueEndToEnd, EveryKindHoldsEveryEntryAsListed)
{
    for (const KindCase& c : KIND_CASES) {
        SCOPED_TRACE(c.name);
        if (c.g64 && !cc1541_found()) {
            ADD_FAILURE() << "cc1541 is needed for the G64 (apt-get install cc1541)";
            continue;
        }
        TempDir dir;
        const Bytes image = catalogue_image(c.size);
        Bytes file = image;
        if (c.g64) file = cc1541_g64_of(image);
        if (c.gzip) file = zlib_gzip(image);
        write_bytes(dir.file(c.file), file);

        const ToolResult result = run_in(dir, {"-nice", "-list", "-json", c.file});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        const std::vector<nlohmann::json> lines = json_lines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out;
        const nlohmann::json& object = lines[0];
        const nlohmann::json& summary = lines[1]["summary"];
        EXPECT_EQ(summary["format"], 1);
        EXPECT_EQ(summary["images"], 1);
        EXPECT_EQ(summary["changed"], 1);
        EXPECT_EQ(summary["failed"], 0);

        EXPECT_EQ(object["path"], c.file);
        EXPECT_FALSE(object.contains("path_hex"));
        EXPECT_EQ(object["outcome"], "changed");
        EXPECT_EQ(object["warnings"], nlohmann::json::array());
        const ImageKind& kind = kind_of(c.size);
        EXPECT_EQ(object["kind"]["family"], c.family != nullptr ? c.family : kind.family);
        EXPECT_EQ(object["kind"]["tracks"], c.family != nullptr ? c.tracks : kind.track_count);
        EXPECT_EQ(object["kind"]["error_bytes"], c.family == nullptr && kind.error_bytes);

        const nlohmann::json& header = object["header"];
        EXPECT_EQ(header["name"]["hex"], hex_of(DISK_NAME, 16));
        EXPECT_EQ(header["name"]["upper"], "CAT\U0001FB72ALOG");
        EXPECT_EQ(header["name"]["lower"], "catBalog");
        EXPECT_EQ(header["id"], nlohmann::json({{"hex", "4354"}, {"upper", "CT"}, {"lower", "ct"}}));
        EXPECT_EQ(header["dos_type"]["hex"], "3241");
        EXPECT_EQ(header["dos_type"]["lower"], "2a");
        EXPECT_EQ(object["blocks_free"], header_of(image).blocks_free);

        const std::vector<Entry> expected = entries_of(c.size);
        const nlohmann::json& entries = object["entries"];
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const Entry& e = expected[i];
            const nlohmann::json& entry = entries[i];
            EXPECT_EQ(entry["name"]["hex"], hex_of(e.nice, 16));
            EXPECT_EQ(entry["type"], e.type_name);
            EXPECT_EQ(entry["closed"], (e.type & 0x80) != 0);
            EXPECT_EQ(entry["locked"], (e.type & 0x40) != 0);
            EXPECT_EQ(entry["blocks"], e.blocks);
            EXPECT_EQ(entry["track"], e.track);
            EXPECT_EQ(entry["sector"], e.sector);
            EXPECT_EQ(entry["changed"], e.name != e.nice);
        }
        // The names before the rules, as the dry run reports them.
        ASSERT_EQ(object["names_changed"].size(), 2u);
        EXPECT_EQ(object["names_changed"][1]["index"], 3);
        EXPECT_EQ(object["names_changed"][1]["before"]["hex"], hex_of({0x62, 'R'}, 16));

        const ToolResult listed = run_in(dir, {"-nice", "-list", c.file});
        EXPECT_EQ(listed.status, 0);
        expect_as_listed(object, listed.out);
        // The catalogue writes nothing.
        EXPECT_EQ(read_bytes(dir.file(c.file)), file);
    }
}

// Many images in one run: an object each in the order given, the same as each alone; a walk
// stopped by a bad link warns as the listing does; a missing image fails as in any collection;
// a path that is not UTF-8 carries its bytes.
TEST(CatalogueEndToEnd, ManyImagesInOneRun)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), catalogue_image(D64_SIZE));
    Bytes stopped = catalogue_image(D81_SIZE);
    const TrackSector first = first_directory_sector(D81_SIZE);
    set_link(stopped, first.track, first.sector, 81, 0);
    write_bytes(dir.file("b.d81"), stopped);
    const bool odd_names = !tool_is_launched();
    const std::string odd = "\xff.d64";
    if (odd_names) write_bytes(dir.file(odd), image_with(D64_SIZE, {PLAIN_NAME}));

    Args args = {"-list", "-nice", "-json", "a.d64", "missing.d64", "b.d81"};
    if (odd_names) args.push_back(odd);
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    const std::vector<nlohmann::json> lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), odd_names ? 5u : 4u) << result.out;

    const ToolResult alone = run_in(dir, {"-list", "-nice", "-json", "a.d64"});
    const std::vector<nlohmann::json> alone_lines = json_lines(alone.out);
    ASSERT_EQ(alone_lines.size(), 2u);
    EXPECT_EQ(lines[0], alone_lines[0]);

    const nlohmann::json& missing = lines[1];
    EXPECT_EQ(missing["path"], "missing.d64");
    EXPECT_EQ(missing["outcome"], "failed");
    EXPECT_EQ(missing["reason"], "missing");
    EXPECT_EQ(missing["kind"], nullptr);
    EXPECT_FALSE(missing.contains("entries"));
    EXPECT_FALSE(missing.contains("header"));

    const nlohmann::json& b = lines[2];
    const std::string warning = expected_link_warning(81, 0, link_above(80));
    EXPECT_EQ(b["warnings"], nlohmann::json::array({warning}));
    EXPECT_EQ(b["entries"].size(), entries_of(D81_SIZE).size());
    const ToolResult listed = run_in(dir, {"-nice", "-list", "b.d81"});
    EXPECT_EQ(listed.err, warning + "\n");
    expect_as_listed(b, listed.out);

    if (odd_names) {
        const nlohmann::json& o = lines[3];
        EXPECT_EQ(o["path"], "\uFFFD.d64");
        EXPECT_EQ(o["path_hex"], "ff2e643634");
        EXPECT_EQ(o["outcome"], "unchanged");
        ASSERT_EQ(o["entries"].size(), 1u);
        EXPECT_EQ(o["entries"][0]["name"]["upper"], "PLAIN");
        EXPECT_EQ(o["entries"][0]["changed"], false);
    }
    const nlohmann::json& summary = lines.back()["summary"];
    EXPECT_EQ(summary["format"], 1);
    EXPECT_EQ(summary["images"], odd_names ? 4 : 3);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["dry_run"], true);
}

// Without -list the JSON report is the collection's, with no catalogue and no format.
TEST(CatalogueEndToEnd, OnlyAListingCarriesTheCatalogue)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), catalogue_image(D64_SIZE));
    const ToolResult result = run_in(dir, {"-nice", "-dryrun", "-json", "a.d64"});
    const std::vector<nlohmann::json> lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].contains("entries"));
    EXPECT_FALSE(lines[1]["summary"].contains("format"));
}
