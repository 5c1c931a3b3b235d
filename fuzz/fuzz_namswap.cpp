// libFuzzer target: one input is a few bytes that choose the rewriting rules followed by an
// image file's bytes. The image is held in memory as load_image would hold it, its directory
// chain followed, its names rewritten and listed; the sanitizers watch every access, and the checks
// below watch that nothing but the names of used entries in the chain is changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/listing.hpp"
#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/geometry.hpp"
#include "image/walk.hpp"
#include "rewrite/rules.hpp"

namespace {

// Flags, the Koala alternative, the code to replace and its replacement.
constexpr std::size_t RULE_BYTES = 4;

constexpr std::uint8_t FLAG_TO_KOALA = 0x01;
constexpr std::uint8_t FLAG_FROM_KOALA = 0x02;
constexpr std::uint8_t FLAG_NICE = 0x04;
constexpr std::uint8_t FLAG_REPLACE = 0x08;  // the command line sets both codes or neither
constexpr std::uint8_t FLAG_ONLY_FIRST = 0x10;
constexpr std::uint8_t FLAG_REVERSE_VIDEO = 0x20;  // how the listing is drawn

RewriteRules rules_from(const std::uint8_t* bytes)
{
    RewriteRules rules;
    rules.to_koala = (bytes[0] & FLAG_TO_KOALA) != 0;
    rules.from_koala = (bytes[0] & FLAG_FROM_KOALA) != 0;
    rules.nice = (bytes[0] & FLAG_NICE) != 0;
    rules.only_first = (bytes[0] & FLAG_ONLY_FIRST) != 0;
    rules.koala_alt = bytes[1];
    if ((bytes[0] & FLAG_REPLACE) != 0) {
        rules.replace = true;
        rules.from_code = bytes[2];
        rules.to_code = bytes[3];
    }
    return rules;
}

void require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < RULE_BYTES) return 0;
    const RewriteRules rules = rules_from(data);
    const std::uint8_t* file = data + RULE_BYTES;
    const std::size_t file_size = size - RULE_BYTES;
    // load_image refuses these, and the walk relies on that: tracks 1 to 35 are in the buffer.
    if (file_size < D64_IMAGE_SIZE || file_size > MAX_IMAGE_FILE_SIZE) return 0;

    // Exactly the file's size, as load_image allocates it, so that a read past it is caught.
    DiskImage image;
    image.size = file_size;
    image.bytes.reset(new std::uint8_t[file_size]);
    std::memcpy(image.bytes.get(), file, file_size);

    const DirectoryChain chain = follow_directory_chain(image);
    std::vector<bool> in_chain(file_size / SECTOR_SIZE, false);
    std::vector<std::size_t> names;  // offsets of the names the walk may change
    for (const std::uint32_t offset : chain.sector_offsets) {
        require(offset % SECTOR_SIZE == 0 && offset + SECTOR_SIZE <= file_size);
        require(!in_chain[offset / SECTOR_SIZE]);
        in_chain[offset / SECTOR_SIZE] = true;
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            const std::size_t entry = offset + slot * ENTRY_SIZE;
            if (file[entry + FILE_TYPE_OFFSET] == 0) continue;
            names.push_back(entry + NAME_OFFSET);
        }
    }
    require(!in_chain[sector_offset(DIRECTORY_TRACK, BAM_SECTOR) / SECTOR_SIZE]);

    const std::optional<DiskImage> original = copy_image(image);
    require(original.has_value());
    std::string progress;
    const std::string warning = walk_directory(image, rules, &progress);
    require(warning == chain.warning);
    require(progress.compare(0, 10, "Updating: ") == 0);
    // The preview reads the same chain and the BAM sector's header of a damaged image too.
    const std::vector<ListingLine> listing = build_listing(image, *original);
    require(listing.size() >= 2);
    require(!render_listing(listing, (data[0] & FLAG_REVERSE_VIDEO) != 0).empty());
    // Everything but those names must be as in the file: put them back and compare whole.
    for (const std::size_t name : names) {
        std::memcpy(image.bytes.get() + name, file + name, NAME_LENGTH);
    }
    require(std::memcmp(image.bytes.get(), file, file_size) == 0);
    return 0;
}
