// Images inside zip archives as a user runs the tool on them: each image member rewritten as a
// plain run rewrites it, the rest of the archive kept byte for byte, every archive written
// passing Python's zipfile and unzip -t; listed member by member; and the archives refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "collection_fixture.hpp"
#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "image/zip.hpp"
#include "test_image.hpp"

namespace {

bool zip_tools_found()
{
    return std::system(
               "command -v zip >/dev/null 2>&1 && command -v unzip >/dev/null 2>&1 && "
               "command -v python3 >/dev/null 2>&1") == 0;
}

std::string script() { return std::string(NAMSWAP_SOURCE_DIR) + "/tests/zip_fixtures.py"; }

// zip run in dir on its words (Debian's Info-ZIP zip).
void run_zip(const TempDir& dir, const std::string& words)
{
    const std::string command = "cd " + dir.path + " && zip -q " + words;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// zipfile's test and unzip -t of the archive, each member named read back as the file given.
bool others_accept(const std::string& zip, const std::vector<std::string>& members = {})
{
    std::string command = "python3 " + script() + " check " + zip;
    for (const std::string& member : members) command += " " + member;
    return std::system(command.c_str()) == 0;
}

// The members of the archive tests/e2e writes: every kind, one gzipped, a text and a folder.
struct Member {
    const char* name;
    Bytes image;  // empty: not an image
};

std::vector<Member> members()
{
    return {
        {"disk1.d64", fixture(D64_SIZE)},
        {"readme.txt", {}},
        {"side/disk2.D71", fixture(D71_SIZE)},
        {"disk3.d81", fixture(D81_SIZE)},
        {"disk4.g64", g64_of(fixture(D64_SIZE))},
        {"disk5.d64.gz", zlib_gzip(fixture(D64_SIZE), "disk5.d64", 1234567890)},
    };
}

// The members written into dir/folder and zipped there as game.zip, the text stored, the rest
// deflated; the member files stay when keep.
void make_game_zip(const TempDir& dir, const std::string& folder = ".", bool keep = false)
{
    std::string names;
    const std::string at = dir.file(folder);
    ASSERT_EQ(std::system(("mkdir -p " + at + "/side").c_str()), 0);
    for (const Member& member : members()) {
        write_bytes(at + "/" + member.name, member.image.empty() ? Bytes(300, 'x') : member.image);
        names += std::string(" ") + member.name;
    }
    ASSERT_EQ(std::system(
                  ("cd " + at + " && zip -q -n .txt -z game.zip" + names + " </dev/null").c_str()),
              0);
    if (!keep) {
        ASSERT_EQ(std::system(("cd " + at + " && rm -r" + names + " side").c_str()), 0);
    }
}

// What a plain run of -nice writes of the member (a .gz member: its image, gunzipped), and
// its progress dots.
struct PlainRun {
    Bytes image;
    std::string dots;
};

PlainRun plain_run(const Member& member)
{
    TempDir dir;
    const std::string name =
        std::string("a") +
        (std::string(member.name).find(".gz") != std::string::npos
             ? ".d64.gz"
             : std::string(member.name).substr(std::string(member.name).rfind('.')));
    write_bytes(dir.file(name), member.image);
    const ToolResult result = run_in(dir, {"-nice", name, "out" + name.substr(1)});
    EXPECT_EQ(result.status, 0);
    Bytes image = read_bytes(dir.file("out" + name.substr(1)));
    if (name.find(".gz") != std::string::npos) image = zlib_gunzip(image).bytes;
    const std::string prefix = "Updating: ";
    return {image, result.out.substr(result.out.find(prefix) + prefix.size())};
}

Bytes member_bytes(const Bytes& zip, const ZipMember& member)
{
    return Bytes(zip.begin() + static_cast<std::ptrdiff_t>(member.local_offset),
                 zip.begin() + static_cast<std::ptrdiff_t>(member.end_offset));
}

// The written archive: each image member as the plain run writes it, every other member's
// local header, data and central record as they were, and both other readers content.
void expect_rewritten(const TempDir& dir, const Bytes& source, const std::string& written)
{
    const Bytes out = read_bytes(dir.file(written));
    ZipArchive before;
    ZipArchive after;
    ASSERT_FALSE(read_zip(source.data(), source.size(), "a", &before));
    ASSERT_FALSE(read_zip(out.data(), out.size(), "b", &after));
    ASSERT_EQ(after.members.size(), before.members.size());
    std::vector<std::string> expected;
    std::size_t i = 0;
    for (const Member& member : members()) {
        while (before.members[i].name != member.name) ++i;
        SCOPED_TRACE(member.name);
        if (member.image.empty()) {
            EXPECT_EQ(member_bytes(out, after.members[i]), member_bytes(source, before.members[i]));
            continue;
        }
        const PlainRun plain = plain_run(member);
        const std::string file = dir.file(std::string("expected") + std::to_string(i));
        if (std::string(member.name).find(".gz") != std::string::npos) {
            Bytes inner;
            ASSERT_FALSE(
                unpack_zip_member(out.data(), after.members[i], 2 * D81_ERRORS_SIZE, "b", &inner));
            const Gunzipped gunzipped = zlib_gunzip(inner);
            EXPECT_EQ(gunzipped.bytes, plain.image);
            EXPECT_EQ(gunzipped.name, "disk5.d64");
            EXPECT_EQ(gunzipped.time, 1234567890u);
            continue;
        }
        write_bytes(file, plain.image);
        expected.push_back(std::string(member.name) + "=" + file);
    }
    EXPECT_TRUE(others_accept(dir.file(written), expected));
}

std::string all_dots()
{
    std::string dots;
    for (const Member& member : members()) {
        if (!member.image.empty()) dots += plain_run(member).dots;
    }
    return dots;
}

}  // namespace

TEST(ZipEndToEnd, SingleRunRewritesEveryImageMember)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir dir;
    make_game_zip(dir);
    const Bytes source = read_bytes(dir.file("game.zip"));
    expect_run(run_in(dir, {"-nice", "game.zip"}),
               expected_destination_set("game.out.zip") + "Updating: " + all_dots());
    expect_rewritten(dir, source, "game.out.zip");
    EXPECT_EQ(read_bytes(dir.file("game.zip")), source);
}

TEST(ZipEndToEnd, InPlaceReplacesTheArchive)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir dir;
    make_game_zip(dir);
    const Bytes source = read_bytes(dir.file("game.zip"));
    const ToolResult result = run_in(dir, {"-nice", "-inplace", "game.zip"});
    EXPECT_EQ(result.status, 0) << result.err;
    expect_rewritten(dir, source, "game.zip");
}

TEST(ZipEndToEnd, ListsEachImageMemberUnderItsName)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir dir;
    make_game_zip(dir, ".", true);
    std::string expected;
    for (const Member& member : members()) {
        if (member.image.empty()) continue;
        const ToolResult plain = run_in(dir, {"-list", member.name});
        ASSERT_EQ(plain.status, 0);
        expected += std::string("game.zip:") + member.name + ":\n" + plain.out + "\n";
    }
    expect_run(run_in(dir, {"-list", "game.zip"}), expected);
}

std::size_t expected_members_with_images()
{
    std::size_t count = 0;
    for (const Member& member : members()) count += member.image.empty() ? 0 : 1;
    return count;
}

// The screen of each image member, under its name as a listing's; a picture only of an archive
// of one image, which is that image's picture.
TEST(ZipEndToEnd, ScreenOfEachMemberPictureOfOne)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir dir;
    make_game_zip(dir, ".", true);
    std::string expected;
    std::string first;
    for (const Member& member : members()) {
        if (member.image.empty()) continue;
        if (first.empty()) first = member.name;
        const ToolResult plain = run_in(dir, {"-screen", "-color", "never", member.name});
        ASSERT_EQ(plain.status, 0);
        expected += std::string("game.zip:") + member.name + ":\n" + plain.out + "\n";
    }
    expect_run(run_in(dir, {"-screen", "-color", "never", "game.zip"}), expected);
    const ToolResult several = run_in(dir, {"-picture", "p.png", "game.zip"});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.err, "ERROR: Source file 'game.zip' holds " +
                               std::to_string(expected_members_with_images()) +
                               " images; -picture draws a zip archive of one image.\n");
    EXPECT_FALSE(path_exists(dir.file("p.png")));
    run_zip(dir, "one.zip " + first);
    ASSERT_EQ(run_in(dir, {"-picture", "one.png", "one.zip"}).status, 0);
    ASSERT_EQ(run_in(dir, {"-picture", "alone.png", first}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("one.png")), read_bytes(dir.file("alone.png")));
}

TEST(ZipEndToEnd, RefusalsWriteNothing)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir made;
    ASSERT_EQ(std::system(("python3 " + script() + " make " + made.path).c_str()), 0);
    TempDir game;
    make_game_zip(game);
    const Bytes zip = read_bytes(game.file("game.zip"));
    ZipArchive archive;
    ASSERT_FALSE(read_zip(zip.data(), zip.size(), "game.zip", &archive));
    // A byte of the stored image of zipfile's archive (its fourth member) flipped.
    Bytes bad_crc = read_bytes(made.file("python.zip"));
    ZipArchive python;
    ASSERT_FALSE(read_zip(bad_crc.data(), bad_crc.size(), "python.zip", &python));
    bad_crc[python.members[3].data_offset + 10] ^= 0x01;
    Bytes prefixed = zip;
    prefixed.insert(prefixed.begin(), 16, 0x00);
    Bytes one_image;
    {
        TempDir dir;
        write_bytes(dir.file("x.txt"), Bytes(10, 'x'));
        run_zip(dir, "none.zip x.txt");
        one_image = read_bytes(dir.file("none.zip"));
    }
    Bytes too_large;
    {
        TempDir dir;
        write_bytes(dir.file("big.d64"), Bytes(LARGEST_IMAGE_SIZE + 1, 0));
        run_zip(dir, "big.zip big.d64");
        too_large = read_bytes(dir.file("big.zip"));
    }
    const std::string file = "'x.zip'";
    const struct {
        const char* name;
        Bytes zip;
        Args args;
        std::string error;
    } cases[] = {
        {"encrypted",
         read_bytes(made.file("encrypted.zip")),
         {"-nice", "x.zip"},
         "ERROR: Source file " + file +
             " holds an encrypted member; encrypted archives are not rewritten.\n"},
        {"ZIP64",
         read_bytes(made.file("zip64.zip")),
         {"-nice", "x.zip"},
         "ERROR: Source file " + file + " is a ZIP64 archive, which is not rewritten.\n"},
        {"split",
         read_bytes(made.file("split.zip")),
         {"-nice", "x.zip"},
         "ERROR: Source file " + file +
             " is one part of a zip archive split over several disks.\n"},
        {"too many",
         read_bytes(made.file("many.zip")),
         {"-nice", "x.zip"},
         "ERROR: Source file " + file + " holds more than 10000 members.\n"},
        {"unaccounted",
         prefixed,
         {"-nice", "x.zip"},
         "ERROR: Source file " + file +
             " holds data that its zip directory does not account for.\n"},
        {"bad CRC",
         bad_crc,
         {"-nice", "x.zip"},
         "ERROR: Source file " + file +
             " holds an image member whose CRC does not match its data.\n"},
        {"no image",
         one_image,
         {"-nice", "x.zip"},
         "ERROR: Source file " + file + " holds no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image.\n"},
        {"cut short",
         Bytes(zip.begin(), zip.end() - 30),
         {"-list", "x.zip"},
         "ERROR: Source file " + file + " is no zip archive, or is cut short.\n"},
        {"too large",
         too_large,
         {"-nice", "x.zip"},
         "ERROR: Source file " + file +
             " holds an image member that unpacks to more than " +
             std::to_string(LARGEST_IMAGE_SIZE) + " bytes: no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image.\n"},
        {"export of several",
         zip,
         {"-export", "x.txt", "x.zip"},
         "ERROR: Source file " + file +
             " holds 5 images; -export and -import take a zip archive of one image.\n"},
        {"import into several",
         zip,
         {"-import", "names.txt", "x.zip"},
         "ERROR: Source file " + file +
             " holds 5 images; -export and -import take a zip archive of one image.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir.file("x.zip"), c.zip);
        write_bytes(dir.file("names.txt"), {});
        expect_run(run_in(dir, c.args), "", c.error, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"names.txt", "x.zip"}));
        EXPECT_EQ(read_bytes(dir.file("x.zip")), c.zip);
    }
}

// A folder of zips as a collection: each image member one image of the lines and the JSON,
// an archive that changes replaced in place with its other members' packed bytes kept, one
// that does not change left as it is.
TEST(ZipEndToEnd, CollectionInPlaceNamesEachMember)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir dir;
    // The same images as plain files, rewritten in place, give each member's line.
    make_game_zip(dir, "plain", true);
    std::system(("rm " + dir.file("plain/game.zip")).c_str());
    const ToolResult plain = run_in(dir, {"-nice", "-inplace", "plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::map<std::string, std::string> said;  // what follows each image's name
    for (std::size_t at = 0; at < plain.out.size();) {
        const std::size_t end = plain.out.find('\n', at);
        const std::string line = plain.out.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        if (line.rfind("plain/", 0) == 0) said[line.substr(6, colon - 6)] = line.substr(colon);
        at = end + 1;
    }
    make_game_zip(dir, "tosec");
    const Bytes source = read_bytes(dir.file("tosec/game.zip"));
    // An archive whose image the rules leave as it is: the rewritten plain image.
    ASSERT_EQ(std::system(("mkdir -p " + dir.file("tosec/more") + " && cp " +
                           dir.file("plain/disk1.d64") + " " + dir.file("tosec/more/nice.d64"))
                              .c_str()),
              0);
    run_zip(dir, "-j tosec/more/kept.zip tosec/more/nice.d64");
    std::system(("rm " + dir.file("tosec/more/nice.d64")).c_str());
    const Bytes kept = read_bytes(dir.file("tosec/more/kept.zip"));

    std::string expected;
    for (const Member& member : members()) {
        if (!member.image.empty()) {
            expected += "tosec/game.zip:" + std::string(member.name) + said[member.name] + "\n";
        }
    }
    expected += "tosec/more/kept.zip:nice.d64: unchanged\n" + expected_summary(5, 1, 0, 0);
    expect_run(run_in(dir, {"-nice", "-inplace", "tosec"}), expected);
    expect_rewritten(dir, source, "tosec/game.zip");
    EXPECT_EQ(read_bytes(dir.file("tosec/more/kept.zip")), kept);

    const ToolResult json = run_in(dir, {"-json", "-list", "tosec"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::string> paths;
    for (const nlohmann::json& line : json_lines(json.out)) {
        if (line.contains("path")) paths.push_back(line["path"]);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "tosec/game.zip:disk1.d64", "tosec/game.zip:side/disk2.D71",
                         "tosec/game.zip:disk3.d81", "tosec/game.zip:disk4.g64",
                         "tosec/game.zip:disk5.d64.gz", "tosec/more/kept.zip:nice.d64"}));
}

// -into writes the archive below its folder as -inplace would make it, the source left as it
// is; a single run to standard output gives the same bytes.
TEST(ZipEndToEnd, IntoAndStandardOutputWriteTheArchive)
{
    if (!zip_tools_found()) GTEST_SKIP() << "zip, unzip or python3 not found";
    TempDir dir;
    make_game_zip(dir, "tosec");
    const Bytes source = read_bytes(dir.file("tosec/game.zip"));
    const ToolResult into = run_in(dir, {"-nice", "-into", "out", "tosec"});
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_EQ(read_bytes(dir.file("tosec/game.zip")), source);
    const ToolResult in_place = run_in(dir, {"-nice", "-inplace", "tosec"});
    EXPECT_EQ(in_place.status, 0) << in_place.err;
    EXPECT_EQ(read_bytes(dir.file("out/game.zip")), read_bytes(dir.file("tosec/game.zip")));
    expect_rewritten(dir, source, "out/game.zip");

    write_bytes(dir.file("tosec/game.zip"), source);
    const ToolResult streamed = run_in(dir, {"-nice", "tosec/game.zip", "-"});
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(Bytes(streamed.out.begin(), streamed.out.end()),
              read_bytes(dir.file("out/game.zip")));
}
