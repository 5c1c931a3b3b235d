#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"
#include "image/zip.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

// The archives of tests/zip_fixtures.py, made once for every test: by Python's zipfile and by
// Debian's zip.
const TempDir& fixtures()
{
    static const TempDir* made = [] {
        auto* dir = new TempDir;
        const std::string command = std::string("python3 ") + NAMSWAP_SOURCE_DIR +
                                    "/tests/zip_fixtures.py make " + dir->path;
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "no zip fixtures";
        return dir;
    }();
    return *made;
}

bool zip_tools_found()
{
    return std::system(
               "command -v zip >/dev/null 2>&1 && command -v unzip >/dev/null 2>&1 && "
               "command -v python3 >/dev/null 2>&1") == 0;
}

// zipfile's test of every member and unzip -t, and each member named read back as the file.
bool others_accept(const std::string& zip, const std::vector<std::string>& members)
{
    std::string command =
        std::string("python3 ") + NAMSWAP_SOURCE_DIR + "/tests/zip_fixtures.py check " + zip;
    for (const std::string& member : members) command += " " + member;
    return std::system(command.c_str()) == 0;
}

Bytes read_fixture(const std::string& name) { return read_bytes(fixtures().file(name)); }

Result read(const Bytes& zip, ZipArchive* archive)
{
    return read_zip(zip.data(), zip.size(), "game.zip", archive);
}

const char* const ARCHIVES[] = {"python.zip", "info-zip.zip", "info-zip-stream.zip"};

// A central record with the fields a rewrite may change (CRC, sizes, local offset) zeroed.
Bytes central_record_but_fields(const Bytes& zip, const ZipArchive& archive, std::size_t index)
{
    const ZipMember& member = archive.members[index];
    const std::size_t end = index + 1 < archive.members.size()
                                ? archive.members[index + 1].central_offset
                                : archive.end_record_offset;
    Bytes record(zip.begin() + member.central_offset, zip.begin() + end);
    std::memset(record.data() + 16, 0, 12);
    std::memset(record.data() + 42, 0, 4);
    return record;
}

}  // namespace

TEST(Zip, ReadsMembersAndCopiesAnUnchangedArchiveWhole)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    for (const char* name : ARCHIVES) {
        SCOPED_TRACE(name);
        const Bytes zip = read_fixture(name);
        ZipArchive archive;
        ASSERT_FALSE(read(zip, &archive));
        for (const ZipMember& member : archive.members) {
            SCOPED_TRACE(member.name);
            Bytes bytes;
            ASSERT_FALSE(
                unpack_zip_member(zip.data(), member, largest_image_size(), "game.zip", &bytes));
            const std::size_t slash = member.name.rfind('/');
            const std::string file = member.name.substr(slash == std::string::npos ? 0 : slash + 1);
            if (!file.empty()) {
                EXPECT_EQ(bytes, read_fixture(file));
            }
        }
        Bytes written;
        ASSERT_FALSE(write_zip(zip.data(), archive, {}, "game.zip", &written));
        EXPECT_EQ(written, zip);
    }
}

TEST(Zip, ChangedMemberPackedAgainAndTheRestKept)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    const TempDir dir;
    for (const char* name : ARCHIVES) {
        const Bytes zip = read_fixture(name);
        ZipArchive archive;
        ASSERT_FALSE(read(zip, &archive));
        for (std::size_t changed = 0; changed < archive.members.size(); ++changed) {
            const ZipMember& member = archive.members[changed];
            if (member.size == 0) continue;
            SCOPED_TRACE(std::string(name) + ": " + member.name);
            Bytes bytes;
            ASSERT_FALSE(
                unpack_zip_member(zip.data(), member, largest_image_size(), "game.zip", &bytes));
            for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] ^= 0x5A;
            Bytes written;
            ASSERT_FALSE(write_zip(zip.data(), archive, {{changed, bytes}}, "game.zip", &written));
            write_bytes(dir.file("out.zip"), written);
            write_bytes(dir.file("member"), bytes);
            EXPECT_TRUE(
                others_accept(dir.file("out.zip"), {member.name + "=" + dir.file("member")}));

            ZipArchive again;
            ASSERT_FALSE(read(written, &again));
            ASSERT_EQ(again.members.size(), archive.members.size());
            for (std::size_t i = 0; i < archive.members.size(); ++i) {
                const ZipMember& before = archive.members[i];
                const ZipMember& after = again.members[i];
                EXPECT_EQ(after.name, before.name);
                EXPECT_EQ(after.method, before.method);
                EXPECT_EQ(central_record_but_fields(written, again, i),
                          central_record_but_fields(zip, archive, i));
                if (i == changed) {
                    EXPECT_EQ(after.size, bytes.size());
                    continue;
                }
                EXPECT_EQ(
                    Bytes(written.begin() + after.local_offset, written.begin() + after.end_offset),
                    Bytes(zip.begin() + before.local_offset, zip.begin() + before.end_offset));
                EXPECT_EQ(after.crc, before.crc);
            }
            // The archive comment is kept, and the end record but its directory's offset.
            // (the end record is 22 bytes, the directory's offset 16 bytes in).
            ASSERT_EQ(written.size() - again.end_record_offset,
                      zip.size() - archive.end_record_offset);
            EXPECT_TRUE(std::equal(
                zip.begin() + static_cast<std::ptrdiff_t>(archive.end_record_offset),
                zip.begin() + static_cast<std::ptrdiff_t>(archive.end_record_offset) + 16,
                written.begin() + static_cast<std::ptrdiff_t>(again.end_record_offset)));
            EXPECT_TRUE(std::equal(
                zip.begin() + static_cast<std::ptrdiff_t>(archive.end_record_offset) + 20,
                zip.end(),
                written.begin() + static_cast<std::ptrdiff_t>(again.end_record_offset) + 20));
        }
    }
}

TEST(Zip, RefusesWhatItCannotKeep)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    const Bytes python = read_fixture("python.zip");
    ZipArchive archive;
    ASSERT_FALSE(read(python, &archive));
    const ZipMember& stored = archive.members[3];
    ASSERT_EQ(stored.name, "disk2.D64");
    const auto with = [&python](std::size_t at, const Bytes& inserted) {
        Bytes bytes = python;
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(),
                     inserted.end());
        return bytes;
    };
    Bytes bad_crc = python;
    bad_crc[stored.data_offset + 1000] ^= 0x01;
    const struct {
        const char* name;
        Bytes zip;
        Reason reason;
        std::size_t limit;  // of the stored image's unpacking; 0: the archive's reading fails
    } cases[] = {
        {"encrypted", read_fixture("encrypted.zip"), ImageReason::zip_encrypted, 0},
        {"ZIP64", read_fixture("zip64.zip"), ImageReason::zip64, 0},
        {"split over disks", read_fixture("split.zip"), ImageReason::zip_multi_disk, 0},
        {"too many members", read_fixture("many.zip"), ImageReason::zip_too_many_members, 0},
        {"bytes before the members", with(0, Bytes(10, 0x55)), ImageReason::zip_unaccounted_data,
         0},
        {"bytes before the directory", with(archive.central_offset, Bytes(4, 0)),
         ImageReason::zip_unaccounted_data, 0},
        {"bytes after the end", with(python.size(), Bytes(3, 0)), ImageReason::zip_unaccounted_data,
         0},
        {"cut short", Bytes(python.begin(), python.end() - 40), ImageReason::zip_damaged, 0},
        {"no zip", Bytes(100, 0), ImageReason::zip_damaged, 0},
        {"bad CRC", bad_crc, ImageReason::zip_bad_crc, largest_image_size()},
        {"too large", python, ImageReason::zip_too_large, D64_SIZE - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipArchive read_archive;
        Result failed = read(c.zip, &read_archive);
        if (c.limit != 0) {
            ASSERT_FALSE(failed);
            Bytes bytes;
            failed = unpack_zip_member(c.zip.data(), read_archive.members[3], c.limit, "game.zip",
                                       &bytes);
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->reason, c.reason);
        EXPECT_EQ(failed->path, "game.zip");
    }
}
