// libFuzzer target: one input is a few bytes that choose the rewriting rules followed by an
// image file's bytes, which the gzip reader, the zip reader, the entry-list readers (PC64,
// T64, Lynx, a CMD FD image's partition table) and the CMD FD partitions' walk are given as
// well. The image is held in memory as the largest kind whose size the
// bytes reach, its directory chain followed, its names rewritten and listed; the sanitizers
// watch every access, and the checks below watch that nothing but the names of used entries in
// the chain is changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/listing.hpp"
#include "front/names.hpp"
#include "front/texts.hpp"
#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/gzip.hpp"
#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"
#include "image/partitions.hpp"
#include "image/zip.hpp"
#include "rewrite/rules.hpp"

#include "fuzz_input.hpp"

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

// The largest kind whose file the bytes are long enough for; null when they reach none.
const ImageKind* kind_within(std::size_t length)
{
    const ImageKind* best = nullptr;
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        if (kind->file_size <= length && (best == nullptr || kind->file_size > best->file_size)) {
            best = kind;
        }
    }
    return best;
}

// A native partition (DNP) of as many tracks as its header counts, where the bytes hold one
// and reach its end; null otherwise.
const ImageKind* native_within(const std::uint8_t* file, std::size_t length)
{
    int tracks = 0;
    if (length < NATIVE_HEAD_LENGTH || !native_header(file + SECTOR_SIZE, &tracks)) return nullptr;
    const ImageKind* kind = native_kind(tracks);
    if (kind == nullptr || kind->file_size > length) return nullptr;
    if (detect_image_kind(kind->file_size, file, NATIVE_HEAD_LENGTH) != kind) return nullptr;
    return kind;
}

bool is_header_or_bam(const ImageKind& kind, std::size_t offset)
{
    if (offset == sector_offset(kind, kind.header)) return true;
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        if (offset == sector_offset(kind, kind.bam_sectors[i])) return true;
    }
    return false;
}

// The file's bytes read as a gzip file too: refused, or read no longer than an image, and
// then what is read deflates and reads back the same, header and all.
void check_gzip_reader(const std::uint8_t* file, std::size_t length)
{
    std::vector<std::uint8_t> inflated;
    GzipHeader header;
    if (gunzip_memory(file, length, "fuzz.gz", &inflated, &header)) return;
    require(inflated.size() <= largest_image_size());
    std::vector<std::uint8_t> deflated;
    require(!gzip_bytes(inflated, header, "fuzz.gz", &deflated));
    std::vector<std::uint8_t> again;
    GzipHeader header_again;
    require(!gunzip_memory(deflated.data(), deflated.size(), "fuzz.gz", &again, &header_again));
    require(again == inflated);
    require(header_again.has_name == header.has_name && header_again.name == header.name);
    require(header_again.time == header.time && header_again.os == header.os);
}

// The file's bytes read as a zip archive too: refused, or made again unchanged as they were;
// and with every member the tool unpacks replaced by its bytes reversed, made again into an
// archive that reads back with those bytes and the same members.
void check_zip_reader(const std::uint8_t* file, std::size_t length)
{
    ZipArchive archive;
    if (read_zip(file, length, "fuzz.zip", &archive)) return;
    require(archive.members.size() <= ZIP_MAX_MEMBERS);
    std::vector<std::uint8_t> same;
    require(!write_zip(file, archive, {}, "fuzz.zip", &same));
    require(same.size() == length && std::memcmp(same.data(), file, length) == 0);
    std::vector<ZipChange> changes;
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
        if (!zip_member_unpackable(archive.members[i])) continue;
        ZipChange change;
        change.member = i;
        if (unpack_zip_member(file, archive.members[i], largest_image_size(), "fuzz.zip",
                              &change.bytes)) {
            continue;
        }
        require(change.bytes.size() == archive.members[i].size);
        change.bytes.assign(change.bytes.rbegin(), change.bytes.rend());
        changes.push_back(std::move(change));
    }
    std::vector<std::uint8_t> made;
    require(!write_zip(file, archive, changes, "fuzz.zip", &made));
    ZipArchive again;
    require(!read_zip(made.data(), made.size(), "fuzz.zip", &again));
    require(again.members.size() == archive.members.size());
    for (const ZipChange& change : changes) {
        std::vector<std::uint8_t> bytes;
        require(!unpack_zip_member(made.data(), again.members[change.member],
                                   largest_image_size(), "fuzz.zip", &bytes));
        require(bytes == change.bytes);
    }
}

// The file's bytes as a container with an entry list, where its signature says it is one:
// read, rewritten and listed, and the file written back differs from it only inside the
// names of its entries, and reads back with the rewritten names.
void check_entry_list_reader(const RewriteRules& rules, const std::uint8_t* file,
                             std::size_t length)
{
    // A file that no signature tells is read as a Lynx archive, which only its name tells.
    const ImageKind* kind = detect_image_kind(length, file, length);
    if (kind == nullptr) kind = named_file_kind("fuzz.lnx", length);
    if (kind == nullptr || kind->entry_format == nullptr) return;
    DiskImage image = memory_image(std::vector<std::uint8_t>(file, file + length), *kind);
    image.source.path = "fuzz.p00";
    const Expected<Directory> walked = read_directory(&image);
    if (!walked.ok()) return;
    const Directory& directory = *walked;
    // A tape's quirks are warned of, never a stop: every entry is there.
    if (directory.stopped) require(!link_warning(*kind, *directory.stopped).empty());
    // A directory of a disk's sectors holds up to 5,448 entries; a tape's list may be longer.
    require(directory.entries.size() <= image.listed.list.entries.size());
    const std::vector<NameBytes> original_names = directory_names(image, directory);
    rewrite_directory(&image, directory, rules);
    // Only a name the container cannot hold is refused (a Lynx name's carriage return).
    if (const Result refused = encode_changes(&image)) {
        require(refused->reason == ImageReason::lynx_carriage_return ||
                refused->reason == ImageReason::lynx_name_too_long);
        return;
    }
    // A rule that ends a name in a byte a container pads with leaves what reads back as
    // padding: the names are compared with every such byte at their ends as a shifted space.
    std::vector<NameBytes> rewritten_names = directory_names(image, directory);
    const auto without_padding = [](std::vector<NameBytes> names) {
        for (NameBytes& name : names) {
            for (std::size_t i = NAME_LENGTH; i > 0; --i) {
                const std::uint8_t code = name[i - 1];
                if (code != 0x00 && code != 0x20 && code != FILL_BYTE) break;
                name[i - 1] = FILL_BYTE;
            }
        }
        return names;
    };
    std::vector<bool> in_name(length, false);
    for (const ListedEntry& entry : image.listed.list.entries) {
        for (std::size_t i = 0; i < NAME_LENGTH; ++i) in_name[entry.name_offset + i] = true;
    }
    const std::vector<std::uint8_t> after = image_bytes(image);
    require(after.size() == length);
    for (std::size_t i = 0; i < length; ++i) require(in_name[i] || after[i] == file[i]);
    const std::vector<ListingLine> listing = build_listing(image, directory, original_names);
    require(listing.size() == listing_line_count(directory));
    DiskImage again = memory_image(after, *kind);
    again.source.path = "fuzz.p00";
    const Expected<Directory> walked_again = read_directory(&again);
    require(walked_again.ok());
    require(without_padding(directory_names(again, *walked_again)) ==
            without_padding(rewritten_names));
}

// The disk of the kind at file (its file_size bytes): its directory chain walked, its names
// rewritten and listed, and nothing but the names of used entries in the chain changed.
void check_disk(const RewriteRules& rules, const std::uint8_t* file, const ImageKind* kind,
                bool reverse_video)
{
    const std::size_t file_size = kind->file_size;

    // Exactly the file's size, so that a read past it is caught.
    DiskImage image = memory_image(std::vector<std::uint8_t>(file, file + file_size));
    const Expected<Directory> walked = read_directory(&image);
    require(walked.ok());
    const Directory& directory = *walked;
    // Directory sectors are whole sectors before the error bytes, each visited once, and
    // never the header or a BAM sector.
    const std::size_t sectors_end = static_cast<std::size_t>(kind->sector_count) * SECTOR_SIZE;
    std::vector<bool> in_chain(kind->sector_count, false);
    std::vector<std::size_t> names;  // offsets of the names the walk may change
    for (const std::size_t offset : directory.sector_offsets) {
        require(offset % SECTOR_SIZE == 0 && offset + SECTOR_SIZE <= sectors_end);
        require(!in_chain[offset / SECTOR_SIZE]);
        require(!is_header_or_bam(*kind, offset));
        in_chain[offset / SECTOR_SIZE] = true;
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            const std::size_t entry = offset + slot * ENTRY_SIZE;
            if (file[entry + FILE_TYPE_OFFSET] == 0) continue;
            names.push_back(entry);
        }
    }
    require(directory.entries.size() == names.size());
    for (std::size_t i = 0; i < names.size(); ++i) require(directory.entries[i].offset == names[i]);
    // Each section's header is a sector of its own, outside every chain, whose name the rules
    // rewrite too; its entries follow the sections before it, and its path names entries
    // walked before it.
    std::vector<std::size_t> header_names;
    std::size_t next_entry = root_entry_count(directory);
    for (const DirectorySection& section : directory.sections) {
        require(section.header_offset % SECTOR_SIZE == 0 &&
                section.header_offset + SECTOR_SIZE <= sectors_end);
        require(!in_chain[section.header_offset / SECTOR_SIZE]);
        require(section.first_entry == next_entry);
        next_entry += section.entry_count;
        require(!section.path.empty());
        for (const std::size_t level : section.path) require(level < section.first_entry);
        header_names.push_back(section.header_offset + kind->disk_name_offset);
    }
    require(next_entry == names.size());

    const std::vector<NameBytes> original_names = directory_names(image, directory);
    require(original_names.size() == names.size());
    const std::vector<unsigned> writes = rewrite_directory(&image, directory, rules);
    require(writes.size() == names.size() + directory.sections.size());
    // The rewrite changes names only, so walking the rewritten image finds the same chain.
    DiskImage rewritten = memory_image(image_bytes(image));
    const Expected<Directory> walked_again = read_directory(&rewritten);
    require(walked_again.ok());
    const Directory& again = *walked_again;
    require(again.sector_offsets == directory.sector_offsets);
    require(again.entries.size() == directory.entries.size());
    require(static_cast<bool>(again.stopped) == static_cast<bool>(directory.stopped));
    require(progress_text(writes, rules.only_first).compare(0, 10, "Updating: ") == 0);
    if (directory.stopped) require(!link_warning(*kind, *directory.stopped).empty());
    // The preview reads the same chain and the header of a damaged image too.
    const std::vector<ListingLine> listing = build_listing(image, directory, original_names);
    require(listing.size() >= 2);
    require(!render_listing(listing, reverse_video).empty());
    // Only chain sectors were changed, and in them only the names of used entries: put the
    // names back and the whole file must be as it was.
    std::vector<bool> headers(kind->sector_count, false);
    for (const std::size_t at : header_names) headers[at / SECTOR_SIZE] = true;
    for (const SectorPatch& patch : changed_sectors(image)) {
        require(in_chain[patch.offset / SECTOR_SIZE] || headers[patch.offset / SECTOR_SIZE]);
    }
    std::vector<std::uint8_t> after = image_bytes(image);
    for (const std::size_t entry : names) {
        std::memcpy(after.data() + entry + NAME_OFFSET, file + entry + NAME_OFFSET, NAME_LENGTH);
    }
    for (const std::size_t at : header_names) {
        std::memcpy(after.data() + at, file + at, NAME_LENGTH);
    }
    require(std::memcmp(after.data(), file, file_size) == 0);
}

// The largest CMD FD kind whose file the bytes are long enough for; null when none.
const ImageKind* partitioned_within(std::size_t length)
{
    const ImageKind* best = nullptr;
    for (const ImageKind* kind = partitioned_kinds_begin(); kind != partitioned_kinds_end();
         ++kind) {
        if (kind->file_size <= length) best = kind;
    }
    return best;
}

// The bytes as a CMD FD image: its table read, every partition walked lies inside the
// partitions' area and apart from every other walked, and each is walked as its kind's disk.
void check_partitions(const RewriteRules& rules, const std::uint8_t* file, std::size_t length,
                      bool reverse_video)
{
    const ImageKind* kind = partitioned_within(length);
    if (kind == nullptr) return;
    const std::size_t at = partition_table_offset(*kind);
    const std::vector<Partition> partitions =
        read_partitions(*kind, file + at, PARTITION_TABLE_SIZE, kind->file_size);
    require(partitions.size() <= PARTITION_ENTRIES);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const Partition& partition = partitions[i];
        if (partition.kind == nullptr) continue;
        require(!partition.outside && !partition.overlaps);
        require(partition.offset + partition_image_length(partition) <= at);
        for (std::size_t j = 0; j < i; ++j) {
            const Partition& other = partitions[j];
            if (other.kind == nullptr) continue;
            require(partition.offset >= other.offset + other.length ||
                    other.offset >= partition.offset + partition.length);
        }
        check_disk(rules, file + partition.offset, partition.kind, reverse_video);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < RULE_BYTES) return 0;
    const RewriteRules rules = rules_from(data);
    const std::uint8_t* file = data + RULE_BYTES;
    const bool reverse_video = (data[0] & FLAG_REVERSE_VIDEO) != 0;
    check_gzip_reader(file, size - RULE_BYTES);
    check_zip_reader(file, size - RULE_BYTES);
    check_entry_list_reader(rules, file, size - RULE_BYTES);
    check_partitions(rules, file, size - RULE_BYTES, reverse_video);
    const ImageKind* kind = native_within(file, size - RULE_BYTES);
    if (kind == nullptr) kind = kind_within(size - RULE_BYTES);
    if (kind == nullptr) return 0;  // open_image refuses every other size
    check_disk(rules, file, kind, reverse_video);
    return 0;
}
