#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "image/image_kind.hpp"
#include "test_image.hpp"

TEST(ImageKind, EachSizeTellsItsKindAndItsNeighboursNone)
{
    const struct {
        std::size_t size;
        const char* family;
        int tracks;
        bool error_bytes;
        int last_link_track;
    } cases[] = {
        {D64_SIZE, "D64", 35, false, 40},
        {D64_ERRORS_SIZE, "D64", 35, true, 40},
        {256 * 700, "D64", 36, false, 40},
        {257 * 751, "D64", 39, true, 40},
        {D64_40_SIZE, "D64", 40, false, 40},
        {D64_40_ERRORS_SIZE, "D64", 40, true, 40},
        {256 * 785, "D64", 41, false, 41},
        {D64_42_SIZE, "D64", 42, false, 42},
        {D64_42_ERRORS_SIZE, "D64", 42, true, 42},
        {D71_SIZE, "D71", 70, false, 70},
        {D71_ERRORS_SIZE, "D71", 70, true, 70},
        {D81_SIZE, "D81", 80, false, 80},
        {D81_ERRORS_SIZE, "D81", 80, true, 80},
        {D80_SIZE, "D80", 77, false, 77},
        {D80_ERRORS_SIZE, "D80", 77, true, 77},
        {D82_SIZE, "D82", 154, false, 154},
        {D82_ERRORS_SIZE, "D82", 154, true, 154},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const ImageKind* kind = find_image_kind(c.size);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(std::string(kind->family), c.family);
        EXPECT_EQ(kind->track_count, c.tracks);
        EXPECT_EQ(kind->error_bytes, c.error_bytes);
        EXPECT_EQ(kind->last_link_track, c.last_link_track);
        EXPECT_EQ(kind->file_size, c.size);
        EXPECT_EQ(find_image_kind(c.size - 1), nullptr);
        EXPECT_EQ(find_image_kind(c.size + 1), nullptr);
    }
    for (const std::size_t size : {std::size_t{0}, std::size_t{180000}, std::size_t{333744},
                                   std::size_t{256 * 683 * 3}, std::size_t{256 * 820}}) {
        EXPECT_EQ(find_image_kind(size), nullptr) << size;
    }
}

TEST(ImageKind, SectorOffsetsMatchTheTellingRows)
{
    const struct {
        std::size_t size;
        int track;
        int sector;
        std::size_t offset;
    } rows[] = {
        {D64_SIZE, 1, 0, 0},          {D64_SIZE, 2, 0, 5376},
        {D64_SIZE, 18, 0, 91392},     {D64_SIZE, 19, 0, 96256},
        {D64_SIZE, 25, 0, 125440},    {D64_SIZE, 26, 0, 130048},
        {D64_SIZE, 30, 0, 148480},    {D64_SIZE, 31, 0, 153088},
        {D64_SIZE, 35, 16, 174592},   {D64_40_SIZE, 36, 0, 174848},
        {D64_40_SIZE, 40, 0, 192256}, {D64_42_SIZE, 41, 0, 196608},
        {D71_SIZE, 35, 16, 174592},   {D71_SIZE, 36, 0, 174848},
        {D71_SIZE, 53, 0, 266240},    {D71_SIZE, 70, 16, 349440},
        {D81_SIZE, 1, 0, 0},          {D81_SIZE, 40, 0, 399360},
        {D81_SIZE, 40, 3, 400128},    {D81_SIZE, 80, 39, 818944},
        // The offsets D80-D82.TXT tabulates for each track's first sector.
        {D80_SIZE, 2, 0, 0x1D00},     {D80_SIZE, 38, 0, 0x43100},
        {D80_SIZE, 39, 0, 0x44E00},   {D80_SIZE, 40, 0, 0x46B00},
        {D80_SIZE, 54, 0, 0x5E500},   {D80_SIZE, 65, 0, 0x6F800},
        {D80_SIZE, 77, 0, 0x80C00},   {D82_SIZE, 78, 0, 0x82300},
        {D82_SIZE, 117, 0, 0xC8E00},  {D82_SIZE, 154, 0, 0x102F00},
        {D82_SIZE, 154, 22, 0x104500},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(offset_in(row.size, row.track, row.sector), row.offset)
            << row.size << ": " << row.track << "/" << row.sector;
    }
}

// A link is only followed to a sector the kind's drive has; 18/19 is no alias of 19/0.
TEST(ImageKind, SectorsExistOnlyWithinTheirTrackAndTheImage)
{
    const struct {
        std::size_t size;
        int track;
        int sector;
        bool exists;
    } cases[] = {
        {D64_SIZE, 18, 18, true},     {D64_SIZE, 18, 19, false},  {D64_SIZE, 17, 20, true},
        {D64_SIZE, 17, 21, false},    {D64_SIZE, 35, 16, true},   {D64_SIZE, 35, 17, false},
        {D64_SIZE, 36, 0, false},     {D64_SIZE, 0, 0, false},    {D64_40_SIZE, 40, 16, true},
        {D64_40_SIZE, 41, 0, false},  {D71_SIZE, 36, 20, true},   {D71_SIZE, 53, 18, true},
        {D71_SIZE, 53, 19, false},    {D71_SIZE, 71, 0, false},   {D81_SIZE, 40, 39, true},
        {D81_SIZE, 40, 40, false},    {D81_SIZE, 81, 0, false},   {D80_SIZE, 39, 28, true},
        {D80_SIZE, 39, 29, false},    {D80_SIZE, 53, 26, true},   {D80_SIZE, 53, 27, false},
        {D80_SIZE, 64, 24, true},     {D80_SIZE, 64, 25, false},  {D80_SIZE, 77, 22, true},
        {D80_SIZE, 77, 23, false},    {D80_SIZE, 78, 0, false},   {D82_SIZE, 78, 28, true},
        {D82_SIZE, 116, 29, false},   {D82_SIZE, 117, 26, true},  {D82_SIZE, 142, 23, false},
        {D82_SIZE, 154, 22, true},    {D82_SIZE, 155, 0, false},
    };
    for (const auto& c : cases) {
        const TrackSector at = {static_cast<std::uint8_t>(c.track),
                                static_cast<std::uint8_t>(c.sector)};
        EXPECT_EQ(sector_exists(kind_of(c.size), at), c.exists)
            << c.size << ": " << c.track << "/" << c.sector;
    }
}

// Every sector of every kind lies inside its file, before any error bytes, and the last
// one ends where the sectors end.
TEST(ImageKind, SectorsFillTheImageUpToItsErrorBytes)
{
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        SCOPED_TRACE(kind->file_size);
        const TrackSector last = {
            static_cast<std::uint8_t>(kind->track_count),
            static_cast<std::uint8_t>(sectors_on_track(*kind, kind->track_count) - 1)};
        const std::size_t sectors_end = sector_offset(*kind, last) + SECTOR_SIZE;
        EXPECT_EQ(sectors_end, static_cast<std::size_t>(kind->sector_count) * SECTOR_SIZE);
        EXPECT_EQ(kind->file_size,
                  sectors_end +
                      (kind->error_bytes ? static_cast<std::size_t>(kind->sector_count) : 0));
    }
}

// Every row is a kind of its own: found again by its size, so no row is left empty or
// shadowed by another of the same size.
TEST(ImageKind, EveryRowIsFoundByItsOwnSize)
{
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        SCOPED_TRACE(kind->file_size);
        EXPECT_GT(kind->track_count, 0);
        EXPECT_EQ(find_image_kind(kind->file_size), kind);
    }
}

TEST(ImageKind, FamiliesNameEachOnceWithTheirExtensionAndTrackRange)
{
    const struct {
        const char* name;
        const char* extension;
        int min_tracks;
        int max_tracks;
        bool container;
    } expected[] = {
        {"D64", ".d64", 35, 42, false},
        {"D71", ".d71", 70, 70, false},
        {"D80", ".d80", 77, 77, false},
        {"D81", ".d81", 80, 80, false},
        {"D82", ".d82", 154, 154, false},
        {"DNP", ".dnp", 1, 255, false},
        {"D1M", ".d1m", 81, 81, false},
        {"D2M", ".d2m", 81, 81, false},
        {"D4M", ".d4m", 81, 81, false},
        {"G64", ".g64", 35, 42, true},
    };
    const std::vector<KindFamily> families = kind_families();
    ASSERT_EQ(families.size(), std::size(expected));
    for (std::size_t i = 0; i < families.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(std::string(families[i].name), expected[i].name);
        EXPECT_EQ(std::string(families[i].extension), expected[i].extension);
        EXPECT_EQ(families[i].min_tracks, expected[i].min_tracks);
        EXPECT_EQ(families[i].max_tracks, expected[i].max_tracks);
        EXPECT_EQ(families[i].container, expected[i].container);
    }
    // And every kind is of one of them, within its range.
    std::vector<const ImageKind*> kinds;
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        kinds.push_back(kind);
    }
    for (const ImageKind* kind = container_kinds_begin(); kind != container_kinds_end(); ++kind) {
        kinds.push_back(kind);
    }
    for (const ImageKind* kind : kinds) {
        SCOPED_TRACE(std::string(kind->family) + " " + std::to_string(kind->file_size));
        int matches = 0;
        for (const KindFamily& family : families) {
            if (std::string(family.name) != kind->family) continue;
            ++matches;
            EXPECT_EQ(std::string(family.extension), kind->extension);
            EXPECT_GE(kind->track_count, family.min_tracks);
            EXPECT_LE(kind->track_count, family.max_tracks);
        }
        EXPECT_EQ(matches, 1);
    }
}

// A fresh format links the header to the sector after it, or after the 1581's two BAM
// sectors; the link is on the header's track and never to the header or a BAM sector.
TEST(ImageKind, FirstDirectorySectorIsWhereAFreshFormatLinks)
{
    const struct {
        std::size_t size;
        int track;
        int sector;
    } cases[] = {
        {D64_SIZE, 18, 1},           {D64_ERRORS_SIZE, 18, 1}, {D64_40_SIZE, 18, 1},
        {D64_42_ERRORS_SIZE, 18, 1}, {D71_SIZE, 18, 1},        {D71_ERRORS_SIZE, 18, 1},
        {D81_SIZE, 40, 3},           {D81_ERRORS_SIZE, 40, 3},  {D80_SIZE, 39, 1},
        {D80_ERRORS_SIZE, 39, 1},    {D82_SIZE, 39, 1},         {D82_ERRORS_SIZE, 39, 1},
    };
    for (const auto& c : cases) {
        const TrackSector first = kind_of(c.size).first_directory;
        EXPECT_EQ(first.track, c.track) << c.size;
        EXPECT_EQ(first.sector, c.sector) << c.size;
    }
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        SCOPED_TRACE(kind->file_size);
        const TrackSector first = kind->first_directory;
        EXPECT_TRUE(sector_exists(*kind, first));
        EXPECT_EQ(first.track, kind->header.track);
        EXPECT_NE(first.sector, kind->header.sector);
        for (std::size_t i = 0; i < kind->bam_sector_count; ++i) {
            const TrackSector bam = kind->bam_sectors[i];
            EXPECT_FALSE(bam.track == first.track && bam.sector == first.sector);
        }
    }
}

// A file of a kind's size is that kind whatever it begins with; any other file is a container
// only by its signature, with as many tracks as its header counts within the D64 range.
TEST(ImageKind, ContainersAreToldByTheirSignatureAndTrackCount)
{
    const auto head = [](const char* signature, int entries) {
        std::vector<std::uint8_t> bytes(signature, signature + std::string(signature).size());
        bytes.resize(KIND_HEAD_LENGTH, 0);
        bytes[9] = static_cast<std::uint8_t>(entries);
        return bytes;
    };
    const struct {
        std::size_t size;
        std::vector<std::uint8_t> head;
        std::size_t head_length;
        const char* family;  // null: no kind
        int tracks;
    } cases[] = {
        {269862, head("GCR-1541", 70), KIND_HEAD_LENGTH, "G64", 35},
        {333744, head("GCR-1541", 84), KIND_HEAD_LENGTH, "G64", 42},
        {333744, head("GCR-1541", 81), KIND_HEAD_LENGTH, "G64", 40},
        {100000, head("GCR-1541", 40), KIND_HEAD_LENGTH, "G64", 35},
        {900000, head("GCR-1541", 168), KIND_HEAD_LENGTH, "G64", 42},
        {D64_SIZE, head("GCR-1541", 84), KIND_HEAD_LENGTH, "D64", 35},
        {269862, head("GCR-1571", 84), KIND_HEAD_LENGTH, nullptr, 0},
        {269862, head("GCR-1540", 84), KIND_HEAD_LENGTH, nullptr, 0},
        {9, head("GCR-1541", 84), 9, nullptr, 0},  // too short to count its tracks
        {269862, head("GCR-1541", 84), 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.head[9]));
        const ImageKind* kind = detect_image_kind(c.size, c.head.data(), c.head_length);
        if (c.family == nullptr) {
            EXPECT_EQ(kind, nullptr);
            continue;
        }
        ASSERT_NE(kind, nullptr);
        EXPECT_STREQ(kind->family, c.family);
        EXPECT_EQ(kind->track_count, c.tracks);
        EXPECT_EQ(kind->signature != nullptr, std::string(c.family) == "G64");
    }
}
