// libFuzzer target for the names-text reader: one input is a flags byte (the character set,
// -entries, the kind of the disk) followed by a text, imported into a disk made here whose
// directory sector is full and whose directory track has sectors free in the BAM, so that
// entry lines may move, change, add and remove entries and take new sectors. The check is
// the round trip: any text that imports, exported again and imported again into the image it
// made, gives that image byte for byte. With FLAG_ART the text is an art file instead: read
// as -import-art reads it, and a Petmate screen's rows (as many of its columns as a name
// holds) imported as names or DEL entries, for the same round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/art.hpp"
#include "front/entries.hpp"
#include "front/name_text.hpp"
#include "front/plan.hpp"
#include "image/dir_entry.hpp"
#include "image/disk_image.hpp"
#include "image/header.hpp"
#include "test_image.hpp"

namespace {

constexpr std::uint8_t FLAG_LOWER = 0x01;
constexpr std::uint8_t FLAG_ENTRIES = 0x02;
constexpr std::uint8_t FLAG_D81 = 0x04;
constexpr std::uint8_t FLAG_ART = 0x08;

void require(bool condition)
{
    if (!condition) std::abort();
}

// An outcome read by nobody: whether the bytes are art is not what this checks.
void discard_art(const std::optional<ArtError>&) {}

// A disk of the kind: eight entries fill the first directory sector (files and DEL lines,
// locked and unclosed ones among them), the directory track free in the BAM but for the
// header, the BAM and that sector.
Bytes make_disk(std::size_t size)
{
    Bytes image = formatted_image(size);
    const ImageKind& kind = kind_of(size);
    const TrackSector first = first_directory_sector(size);
    const std::uint8_t types[] = {0x82, 0x80, 0x80, 0xC2, 0x01, 0x81, 0x80, 0x87};
    for (int slot = 0; slot < 8; ++slot) {
        set_entry(image, first.track, first.sector, slot, types[slot],
                  petscii("ENTRY " + std::to_string(slot)));
        const std::size_t at = offset_in(size, first.track, first.sector) +
                               static_cast<std::size_t>(slot) * ENTRY_SIZE;
        image[at + BLOCK_COUNT_OFFSET] = static_cast<std::uint8_t>(slot * 3);
        if (types[slot] != 0x80) image[at + START_TRACK_OFFSET] = 1;
        image[at + START_SECTOR_OFFSET] = static_cast<std::uint8_t>(slot);
    }
    const FreeCountRun& run = kind.free_counts[0];
    const std::size_t count = sector_offset(kind, run.sector) + run.offset +
                              run.stride * static_cast<std::size_t>(kind.header.track -
                                                                    run.first_track);
    const int sectors = sectors_on_track(kind, kind.header.track);
    int free = 0;
    for (int s = 0; s < sectors; ++s) {
        bool used = s == kind.header.sector || s == first.sector;
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            used = used || kind.bam_sectors[i].sector == s;
        }
        if (used) continue;
        image[count + 1 + static_cast<std::size_t>(s) / 8] |=
            static_cast<std::uint8_t>(1u << (s % 8));
        ++free;
    }
    image[count] = static_cast<std::uint8_t>(free);
    return image;
}

// The image the changes make of bytes, or none when they refuse the names.
bool rewritten(const Bytes& bytes, const NameChanges& changes, Bytes* out)
{
    DiskImage image = memory_image(bytes);
    Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    require(plan.ok());
    if (plan->names_refused) return false;
    require(!plan->unwritable);
    *out = bytes;
    apply_patches(plan->patches, out);
    return true;
}

// The image the text makes of bytes, or none when the text is refused.
bool import(const Bytes& bytes, const std::string& text, CharacterSet set, bool entries,
            Bytes* out)
{
    NamesText names;
    if (text_to_names(text, set, &names)) return false;
    if (!entries && check_no_entry_changes(names)) return false;
    NameChanges changes;
    changes.imported = &names;
    changes.entries = entries;
    return rewritten(bytes, changes, out);
}

// The image a Petmate screen's rows make of bytes, or none when the file or the rows are
// refused. The dump's way is tried on the same bytes, for any crash of its own.
bool import_art(const Bytes& bytes, const std::string& file, bool entries, Bytes* out)
{
    ArtNames art;
    discard_art(art_file_names(file, "-", std::nullopt, ArtArea{0, 0, 1, 1}, &art));
    PetmateScreen screen;
    if (read_petmate_screen(file, 0, &screen)) return false;
    const ArtArea area{0, 0, screen.width < NAME_LENGTH ? screen.width : NAME_LENGTH,
                       screen.height};
    if (screen_codes_art_names(screen.codes, screen.width, screen.height, area, &art)) {
        return false;
    }
    require(art.names.size() == screen.height);
    NameChanges changes;
    changes.art = &art;
    changes.entries = entries;
    changes.art_at = screen.width % 8;
    return rewritten(bytes, changes, out);
}

std::string export_text(const Bytes& bytes, CharacterSet set, bool entries)
{
    DiskImage image = memory_image(bytes);
    Expected<RewritePlan> plan = plan_names(&image, NameChanges{});
    require(plan.ok());
    return planned_names_text(image, *plan, set, entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const Bytes d64 = make_disk(D64_SIZE);
    static const Bytes d81 = make_disk(D81_SIZE);
    const std::uint8_t flags = data[0];
    const CharacterSet set = (flags & FLAG_LOWER) != 0 ? CharacterSet::lower : CharacterSet::upper;
    const bool entries = (flags & FLAG_ENTRIES) != 0;
    const Bytes& disk = (flags & FLAG_D81) != 0 ? d81 : d64;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Bytes made;
    const bool art = (flags & FLAG_ART) != 0;
    if (art ? !import_art(disk, text, entries, &made) : !import(disk, text, set, entries, &made)) {
        return 0;
    }
    const std::string again = export_text(made, set, entries);
    Bytes remade;
    require(import(made, again, set, entries, &remade));
    require(remade == made);
    return 0;
}
