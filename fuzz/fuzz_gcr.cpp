// libFuzzer target of the G64 decoder: one input is a few bytes that choose the rewriting
// rules followed by a G64 file's bytes. The directory's sectors are decoded from the tracks,
// rewritten, encoded back and checked; the sanitizers watch every access, and the checks below
// watch that a file the decoder refuses is refused with a reason of its own, that the check
// before saving never fails (the decoder refuses what it cannot rewrite exactly first), and
// that what is saved differs only inside the tracks of the rewritten sectors and decodes to
// the rewritten directory. The table-driven decoder is held to the bit-at-a-time reference on
// every input: the same block starts over the input's bytes read as one track, and the same
// sector or refusal for every sector of the header's track.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/listing.hpp"
#include "front/names.hpp"
#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"

#include "fuzz_input.hpp"
#include "gcr_reference.hpp"

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

bool decoding_reason(Reason reason)
{
    return reason == ImageReason::tables_cut_short || reason == ImageReason::half_track_only ||
           reason == ImageReason::sector_missing || reason == ImageReason::bad_gcr ||
           reason == ImageReason::copies_differ;
}

// Whether the byte at offset lies in the track of a copy of a changed sector.
bool in_changed_track(const DiskImage& image, std::size_t offset)
{
    for (std::size_t i = 0; i < image.sectors.size(); ++i) {
        if (!image.sectors[i].changed) continue;
        for (const GcrCopy& copy : image.gcr.sectors[i].copies) {
            if (offset >= copy.track_start && offset < copy.track_start + copy.track_bits / 8) {
                return true;
            }
        }
    }
    return false;
}

void require_same_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                         GcrScan* scan, TrackSector at)
{
    GcrSector fast;
    GcrSector reference;
    const Result fast_failed = decode_gcr_sector(file, kind, at, scan, &fast);
    const Result reference_failed = reference_decode_gcr_sector(file, kind, at, &reference);
    require(static_cast<bool>(fast_failed) == static_cast<bool>(reference_failed));
    if (fast_failed) {
        require(fast_failed->reason == reference_failed->reason &&
                fast_failed->step == reference_failed->step &&
                fast_failed->track == reference_failed->track &&
                fast_failed->sector == reference_failed->sector &&
                fast_failed->number == reference_failed->number);
        return;
    }
    require(fast.bytes == reference.bytes && fast.stored_checksum == reference.stored_checksum &&
            fast.rewritable == reference.rewritable &&
            fast.copies.size() == reference.copies.size());
    for (std::size_t i = 0; i < fast.copies.size(); ++i) {
        require(fast.copies[i].track_start == reference.copies[i].track_start &&
                fast.copies[i].track_bits == reference.copies[i].track_bits &&
                fast.copies[i].data_bit == reference.copies[i].data_bit);
    }
}

// The two decoders on the input: its first bytes as one track (as many as the longest track
// a G64 holds, so that the slow reference leaves the fuzzer its pace), and the header's track
// as the file.
void require_same_as_reference(const std::uint8_t* data, std::size_t size,
                               const std::vector<std::uint8_t>& file, const ImageKind* kind)
{
    constexpr std::size_t LONGEST_TRACK = 7928;
    const std::size_t length = size < LONGEST_TRACK ? size : LONGEST_TRACK;
    require(gcr_block_starts(data, 8 * length) == reference_block_starts(data, 8 * length));
    if (kind == nullptr || kind->codec != &GCR_TRACKS) return;
    GcrScan scan;
    // One sector past the track's last as well: a header naming it is refused alike.
    for (int sector = 0; sector <= sectors_on_track(*kind, kind->header.track); ++sector) {
        require_same_sector(file, *kind, &scan,
                            {kind->header.track, static_cast<std::uint8_t>(sector)});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < RULE_BYTES) return 0;
    const RewriteRules rules = rules_from(data);
    const std::vector<std::uint8_t> file(data + RULE_BYTES, data + size);
    const ImageKind* kind = detect_image_kind(file.size(), file.data(), file.size());
    require_same_as_reference(data, size, file, kind);
    if (kind == nullptr || kind->codec != &GCR_TRACKS) return 0;

    DiskImage image = memory_image(file);
    Expected<Directory> walked_first = read_directory(&image);
    if (!walked_first.ok()) {
        const Failure& failed = *walked_first.failure();
        require(failed.step == Step::decode_tracks && decoding_reason(failed.reason));
        return 0;
    }
    const Directory directory = std::move(*walked_first);
    require(image.gcr.sectors.size() == image.sectors.size());
    const std::vector<NameBytes> original_names = directory_names(image, directory);
    const std::vector<unsigned> writes = rewrite_directory(&image, directory, rules);
    require(writes.size() == directory.entries.size());
    const std::vector<ListingLine> listing = build_listing(image, directory, original_names);
    require(listing.size() >= 2);
    if (const Result failed = encode_changes(&image)) {
        require(failed->reason == ImageReason::not_rewritable);
        return 0;
    }
    const std::vector<std::uint8_t> after = image_bytes(image);
    require(after.size() == file.size());
    bool any_change = false;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == file[i]) continue;
        require(in_changed_track(image, i));
        any_change = true;
    }
    bool any_write = false;
    for (const LoadedSector& sector : image.sectors) any_write = any_write || sector.changed;
    if (!any_write) require(!any_change);

    // The saved file decodes to the same chain, with the names as rewritten.
    DiskImage again = memory_image(after);
    const Expected<Directory> walked_again = read_directory(&again);
    require(walked_again.ok());
    const Directory& walked = *walked_again;
    require(walked.sector_offsets == directory.sector_offsets);
    require(walked.entries.size() == directory.entries.size());
    for (std::size_t i = 0; i < walked.entries.size(); ++i) {
        require(std::memcmp(entry_name(again, walked.entries[i]),
                            entry_name(image, directory.entries[i]), NAME_LENGTH) == 0);
    }
    return 0;
}
