// A collection of every kind, run in each mode, on any build: no links, no other user and no
// signal, so that the Windows build under Wine runs it as the native one does. Its tree holds
// images that change and one that does not, a gzip image, a G64, a damaged gzip file, a file
// of no kind's size, a text file and a directory that loops; each output is checked byte for
// byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
#include "g64_fixtures.hpp"
#include "gzip_data.hpp"
#include "tool_runner.hpp"

namespace {

struct PortableImage {
    std::string path;
    Bytes before;
    Bytes after;
    bool gzipped = false;
};

struct PortableTree {
    std::vector<PortableImage> images;
    std::string out;      // the lines of a run that writes
    std::string dry_out;  // of a dry run
    std::string err;
};

const std::string GZIP_INSIDE = "z.d64";
constexpr std::uint32_t GZIP_TIME = 1234567890;

PortableTree build_portable_tree(const TempDir& dir)
{
    PortableTree tree;
    for (const char* folder : {"tree", "tree/sub"}) mkdir(dir.file(folder).c_str(), 0755);
    const auto image = [&](const std::string& path, const Bytes& before, const Bytes& after) {
        write_bytes(dir.file(path), before);
        tree.images.push_back({path, before, after});
    };
    image("tree/a.d64", image_with(D64_SIZE, {LINE_NAME, PLAIN_NAME, LINE_NAME}),
          image_with(D64_SIZE, {LINE_NICE, PLAIN_NAME, LINE_NICE}));
    image("tree/d71.D71", image_with(D71_SIZE, {LINE_NAME}), image_with(D71_SIZE, {LINE_NICE}));
    EXPECT_TRUE(cc1541_found()) << "the tree's G64 is made by cc1541 (apt-get install cc1541)";
    image("tree/g.g64", cc1541_g64_of(image_with(D64_SIZE, {LINE_NAME})),
          cc1541_g64_of(image_with(D64_SIZE, {LINE_NICE})));
    image("tree/k40.d64", image_with(D64_40_SIZE, {LINE_NAME}),
          image_with(D64_40_SIZE, {LINE_NICE}));
    const Bytes plain = image_with(D81_SIZE, {PLAIN_NAME});
    image("tree/plain.d81", plain, plain);
    Bytes looped = image_with(D64_SIZE, {LINE_NAME});
    Bytes looped_nice = image_with(D64_SIZE, {LINE_NICE});
    set_link(looped, 18, 1, 18, 1);
    set_link(looped_nice, 18, 1, 18, 1);
    image("tree/sub/warn.d64", looped, looped_nice);
    const Bytes zipped = image_with(D64_SIZE, {PLAIN_NAME, LINE_NAME});
    write_bytes(dir.file("tree/sub/z.d64.gz"), zlib_gzip(zipped, GZIP_INSIDE, GZIP_TIME));
    tree.images.push_back(
        {"tree/sub/z.d64.gz", zipped, image_with(D64_SIZE, {PLAIN_NAME, LINE_NICE}), true});
    write_bytes(dir.file("tree/sub/broken.d64.gz"), Bytes{0x1f, 0x8b, 8, 0, 1, 2, 3});
    write_bytes(dir.file("tree/fake.d71"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    write_bytes(dir.file("tree/notes.txt"), Bytes{'n', 'o', 't', 'e', '\n'});
    image("given.img", image_with(D64_SIZE, {LINE_NAME}), image_with(D64_SIZE, {LINE_NICE}));

    // The order found: the sources as given, each folder's entries by name.
    const auto changed = [&tree](const std::string& path, int names) {
        tree.out += expected_image_changed(path, names);
        tree.dry_out += expected_image_would_change(path, names);
    };
    changed("tree/a.d64", 2);
    changed("tree/d71.D71", 1);
    tree.err += expected_image_failed("tree/fake.d71", expected_no_image_reason(6));
    changed("tree/g.g64", 1);
    changed("tree/k40.d64", 1);
    tree.out += expected_image_unchanged("tree/plain.d81");
    tree.dry_out += expected_image_unchanged("tree/plain.d81");
    tree.err += expected_image_failed("tree/sub/broken.d64.gz", "damaged or incomplete gzip data");
    tree.err += expected_link_warning_in("tree/sub/warn.d64", 18, 1,
                                         "returns to a sector already visited");
    changed("tree/sub/warn.d64", 1);
    changed("tree/sub/z.d64.gz", 1);
    changed("given.img", 1);
    // tree/notes.txt is passed over.
    tree.out += expected_summary(7, 1, 0, 2, 1);
    tree.dry_out += expected_dry_summary(7, 1, 0, 2, 1);
    return tree;
}

// The image a file holds: itself, or what its gzip member holds under the header it had.
Bytes portable_image_in(const std::string& path, bool gzipped)
{
    const Bytes bytes = read_bytes(path);
    if (!gzipped) return bytes;
    const Gunzipped inside = zlib_gunzip(bytes);
    EXPECT_TRUE(inside.ok) << path;
    EXPECT_EQ(inside.name, GZIP_INSIDE) << path;
    EXPECT_EQ(inside.time, GZIP_TIME) << path;
    return inside.bytes;
}

enum class Writes { nothing, in_place, into };

struct PortableCase {
    const char* name;
    std::vector<std::string> args;
    Writes writes;
};

void PrintTo(const PortableCase& c, std::ostream* os) { *os << c.name; }

class PortableCollectionEndToEnd : public testing::TestWithParam<PortableCase> {};

}  // namespace

TEST_P(PortableCollectionEndToEnd, PrintsALineAnImageAndWritesWhatItSays)
{
    const PortableCase& c = GetParam();
    TempDir dir;
    const PortableTree tree = build_portable_tree(dir);
    std::vector<std::string> args = c.args;
    args.push_back("tree");
    args.push_back("given.img");
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.out, c.writes == Writes::nothing ? tree.dry_out : tree.out);
    EXPECT_EQ(result.err, tree.err);
    EXPECT_EQ(result.status, 1);
    for (const PortableImage& image : tree.images) {
        SCOPED_TRACE(image.path);
        const bool rewritten = c.writes == Writes::in_place;
        EXPECT_EQ(portable_image_in(dir.file(image.path), image.gzipped),
                  rewritten ? image.after : image.before);
        if (c.writes == Writes::into) {
            const std::string out = "out/" + image.path.substr(image.path.rfind("tree/", 0) == 0
                                                                   ? std::string("tree/").size()
                                                                   : 0);
            EXPECT_EQ(portable_image_in(dir.file(out), image.gzipped), image.after);
        }
    }
    EXPECT_EQ(path_exists(dir.file("out")), c.writes == Writes::into);
    for (const char* folder : {"", "tree", "tree/sub", "out", "out/sub"}) {
        if (!path_exists(dir.file(folder))) continue;
        for (const std::string& name : list_folder(dir.file(folder))) {
            EXPECT_EQ(name.find(".namswap"), std::string::npos) << folder << "/" << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PortableCollectionEndToEnd,
    testing::Values(PortableCase{"DryRun", {"-nice", "-dryrun"}, Writes::nothing},
                    PortableCase{"InPlace", {"-nice", "-inplace"}, Writes::in_place},
                    PortableCase{"Into", {"-nice", "-into", "out"}, Writes::into}),
    [](const testing::TestParamInfo<PortableCase>& info) { return std::string(info.param.name); });

// The JSON Lines of a dry run over the same tree, read back with the library.
TEST(PortableCollectionEndToEnd, JsonLinesReadBackWithTheLibrary)
{
    TempDir dir;
    build_portable_tree(dir);
    const ToolResult result = run_in(dir, {"-nice", "-json", "-dryrun", "tree", "given.img"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    const std::vector<nlohmann::json> lines = json_lines(result.out);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(lines.size(), 11u);
    std::map<std::string, nlohmann::json> by_path;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        by_path[lines[i]["path"].get<std::string>()] = lines[i];
    }
    const nlohmann::json summary = lines.back()["summary"];
    EXPECT_EQ(summary["changed"], 7);
    EXPECT_EQ(summary["unchanged"], 1);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(by_path["tree/a.d64"]["names_changed"].size(), 2u);
    EXPECT_EQ(by_path["tree/g.g64"]["kind"]["family"], "G64");
    EXPECT_EQ(by_path["tree/sub/z.d64.gz"]["outcome"], "changed");
    EXPECT_EQ(by_path["tree/sub/warn.d64"]["warnings"].size(), 1u);
    EXPECT_EQ(by_path["tree/plain.d81"]["reason"], nullptr);
    EXPECT_EQ(by_path["tree/fake.d71"]["reason"], "no_image_kind");
    EXPECT_EQ(by_path["tree/sub/broken.d64.gz"]["reason"], "gzip_damaged");
}
