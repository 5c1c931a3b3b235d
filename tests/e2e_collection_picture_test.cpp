// -picture in a collection as a user runs it: with -into, -inplace or -dryrun, -picture <dir>
// takes each image's picture under its output's path and .png (.svg); each picture the same
// bytes as -picture of that image alone, the images the same bytes as a run without pictures,
// the picture named on the image's line and in its JSON object; a picture that cannot be
// written fails its image, which is then not written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
#include "listing_rows.hpp"
#include "tool_runner.hpp"

namespace {

Bytes demo_disk() { return read_bytes(std::string(NAMSWAP_SAMPLES) + "/demo.d64"); }
constexpr int DEMO_NICE = 4;  // the demo disk's names -nice changes

// Directory art in reverse colour bars, and a name -nice changes.
Bytes art_disk()
{
    Bytes image = colour_bars_disk();
    set_entry(image, 18, 1, 1, PRG, Bytes{0x62, 0x63, 'L', 'I', 'N', 'E'});
    return image;
}

// src/demo.d64 and src/sub/art.d64.
void make_sources(const TempDir& dir)
{
    mkdir(dir.file("src").c_str(), 0755);
    mkdir(dir.file("src/sub").c_str(), 0755);
    write_bytes(dir.file("src/demo.d64"), demo_disk());
    write_bytes(dir.file("src/sub/art.d64"), art_disk());
}

// The picture -picture draws of one image alone, with the same rules and picture options.
Bytes single_picture(const TempDir& dir, const std::string& source,
                     std::vector<std::string> options, const std::string& format)
{
    const std::string picture = "single." + format;
    std::remove(dir.file(picture).c_str());
    options.insert(options.end(), {"-picture", picture, source});
    const ToolResult result = run_in(dir, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return read_bytes(dir.file(picture));
}

}  // namespace

// With -into and -picture naming the same folder, each picture stands beside its output; the
// images are those a run without pictures writes.
TEST(CollectionPictureEndToEnd, IntoWritesEachPictureBesideItsOutput)
{
    TempDir dir;
    make_sources(dir);
    const ToolResult result = run_in(dir, {"-nice", "-into", "out", "-picture", "out", "src"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected_image_changed("src/demo.d64", DEMO_NICE) +
                              expected_image_picture("src/demo.d64", "out/demo.d64.png") +
                              expected_image_changed("src/sub/art.d64", 1) +
                              expected_image_picture("src/sub/art.d64", "out/sub/art.d64.png") +
                              expected_summary(2, 0, 0, 0));
    EXPECT_EQ(list_folder(dir.file("out")),
              (std::vector<std::string>{"demo.d64", "demo.d64.png", "sub"}));
    EXPECT_EQ(list_folder(dir.file("out/sub")),
              (std::vector<std::string>{"art.d64", "art.d64.png"}));
    EXPECT_EQ(read_bytes(dir.file("out/demo.d64.png")),
              single_picture(dir, "src/demo.d64", {"-nice"}, "png"));
    EXPECT_EQ(read_bytes(dir.file("out/sub/art.d64.png")),
              single_picture(dir, "src/sub/art.d64", {"-nice"}, "png"));
    ASSERT_EQ(run_in(dir, {"-nice", "-into", "plain", "src"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("out/demo.d64")), read_bytes(dir.file("plain/demo.d64")));
    EXPECT_EQ(read_bytes(dir.file("out/sub/art.d64")), read_bytes(dir.file("plain/sub/art.d64")));
}

// -dryrun writes the pictures alone, in the folder -picture names, in the format and size the
// picture options ask for; the sources stay as they were.
TEST(CollectionPictureEndToEnd, DryRunWritesOnlyThePictures)
{
    TempDir dir;
    make_sources(dir);
    const std::vector<std::string> options = {"-nice", "-picture-format", "svg", "-scale", "2",
                                              "-border", "8", "-both"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-dryrun", "-picture", "pics/", "src"});
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected_image_would_change("src/demo.d64", DEMO_NICE) +
                              expected_image_picture("src/demo.d64", "pics/demo.d64.svg") +
                              expected_image_would_change("src/sub/art.d64", 1) +
                              expected_image_picture("src/sub/art.d64", "pics/sub/art.d64.svg") +
                              expected_dry_summary(2, 0, 0, 0));
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"pics", "src"}));
    EXPECT_EQ(list_folder(dir.file("src")), (std::vector<std::string>{"demo.d64", "sub"}));
    EXPECT_EQ(list_folder(dir.file("src/sub")), std::vector<std::string>{"art.d64"});
    EXPECT_EQ(read_bytes(dir.file("src/demo.d64")), demo_disk());
    EXPECT_EQ(read_bytes(dir.file("src/sub/art.d64")), art_disk());
    EXPECT_EQ(read_bytes(dir.file("pics/demo.d64.svg")),
              single_picture(dir, "src/demo.d64", options, "svg"));
    EXPECT_EQ(read_bytes(dir.file("pics/sub/art.d64.svg")),
              single_picture(dir, "src/sub/art.d64", options, "svg"));
}

// In place, every image's picture is drawn after the changes, that of an image that does not
// change too; an image given by name is drawn under its own name.
TEST(CollectionPictureEndToEnd, InPlaceDrawsEveryImage)
{
    TempDir dir;
    make_sources(dir);
    write_bytes(dir.file("src/plain.d64"), formatted_image());
    const Bytes art = single_picture(dir, "src/sub/art.d64", {"-nice"}, "png");
    const Bytes plain = single_picture(dir, "src/plain.d64", {}, "png");
    const ToolResult result = run_in(
        dir, {"-nice", "-inplace", "-picture", "pics", "src/sub/art.d64", "src/plain.d64"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected_image_changed("src/sub/art.d64", 1) +
                              expected_image_picture("src/sub/art.d64", "pics/art.d64.png") +
                              expected_image_unchanged("src/plain.d64") +
                              expected_image_picture("src/plain.d64", "pics/plain.d64.png") +
                              expected_summary(1, 1, 0, 0));
    EXPECT_EQ(list_folder(dir.file("pics")),
              (std::vector<std::string>{"art.d64.png", "plain.d64.png"}));
    EXPECT_EQ(read_bytes(dir.file("pics/art.d64.png")), art);
    EXPECT_EQ(read_bytes(dir.file("pics/plain.d64.png")), plain);
    EXPECT_EQ(read_bytes(dir.file("src/plain.d64")), formatted_image());
}

// A picture there already is replaced only with -yes, and its image fails without it and is
// not written; a symbolic link under a picture's name is never written through; the JSON
// object names the picture, or null where none was written.
TEST(CollectionPictureEndToEnd, APictureThatFailsFailsItsImage)
{
    TempDir dir;
    make_sources(dir);
    mkdir(dir.file("out").c_str(), 0755);
    write_bytes(dir.file("out/demo.d64.png"), Bytes{'o', 'l', 'd'});
    ToolResult result = run_in(dir, {"-nice", "-into", "out", "-picture", "out", "src"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected_image_failed("src/demo.d64",
                                                expected_output_exists("out/demo.d64.png")));
    EXPECT_EQ(result.out, expected_image_changed("src/sub/art.d64", 1) +
                              expected_image_picture("src/sub/art.d64", "out/sub/art.d64.png") +
                              expected_summary(1, 0, 0, 1));
    EXPECT_EQ(list_folder(dir.file("out")), (std::vector<std::string>{"demo.d64.png", "sub"}));
    EXPECT_EQ(read_bytes(dir.file("out/demo.d64.png")), (Bytes{'o', 'l', 'd'}));

    std::remove(dir.file("out/sub/art.d64.png").c_str());
    result = run_in(dir, {"-nice", "-dryrun", "-json", "-picture", "out", "src"});
    EXPECT_EQ(result.status, 1);
    std::vector<nlohmann::json> lines;
    for (std::size_t at = 0; at < result.out.size();) {
        const std::size_t end = result.out.find('\n', at);
        lines.push_back(nlohmann::json::parse(result.out.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["reason"], "picture_exists");
    EXPECT_EQ(lines[0]["picture"], nullptr);
    EXPECT_EQ(lines[1]["reason"], nullptr);
    EXPECT_EQ(lines[1]["picture"], "out/sub/art.d64.png");

    result = run_in(dir, {"-nice", "-dryrun", "-yes", "-picture", "out", "src"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(dir.file("out/demo.d64.png")),
              single_picture(dir, "src/demo.d64", {"-nice"}, "png"));

    if (tool_is_launched()) return;  // the links below are POSIX's
    write_bytes(dir.file("kept.png"), Bytes{'k'});
    std::remove(dir.file("out/demo.d64.png").c_str());
    ASSERT_EQ(symlink("../kept.png", dir.file("out/demo.d64.png").c_str()), 0);
    result = run_in(dir, {"-nice", "-dryrun", "-yes", "-json", "-picture", "out", "src/demo.d64"});
    EXPECT_EQ(result.status, 1);
    const nlohmann::json object = nlohmann::json::parse(result.out.substr(0, result.out.find('\n')));
    EXPECT_EQ(object["reason"], "link_in_destination");
    EXPECT_EQ(object["error"], expected_link_in_destination("out/demo.d64.png"));
    EXPECT_EQ(read_bytes(dir.file("kept.png")), Bytes{'k'});
}

// Two images given by name from different folders share a file name, so with -dryrun their
// pictures would share a path: the first found takes it, the second fails as an output an
// image before has taken, -yes or not, and the first picture is never replaced.
TEST(CollectionPictureEndToEnd, TwoImagesOfOneNameDoNotShareAPicture)
{
    TempDir dir;
    make_sources(dir);
    mkdir(dir.file("other").c_str(), 0755);
    write_bytes(dir.file("other/demo.d64"), art_disk());
    for (const bool yes : {false, true}) {
        std::vector<std::string> args = {"-nice", "-dryrun"};
        if (yes) args.push_back("-yes");
        args.insert(args.end(), {"-picture", "out", "src/demo.d64", "other/demo.d64"});
        std::remove(dir.file("out/demo.d64.png").c_str());
        const ToolResult result = run_in(dir, args);
        EXPECT_EQ(result.status, 1) << yes;
        EXPECT_EQ(result.out, expected_image_would_change("src/demo.d64", DEMO_NICE) +
                                  expected_image_picture("src/demo.d64", "out/demo.d64.png") +
                                  expected_dry_summary(1, 0, 0, 1))
            << yes;
        EXPECT_EQ(result.err, expected_image_failed("other/demo.d64",
                                                    expected_output_taken("out/demo.d64.png")))
            << yes;
        EXPECT_EQ(list_folder(dir.file("out")), std::vector<std::string>{"demo.d64.png"});
        EXPECT_EQ(read_bytes(dir.file("out/demo.d64.png")),
                  single_picture(dir, "src/demo.d64", {"-nice"}, "png"))
            << yes;
    }
}

// A zip archive of one image gets that image's picture under the archive's name; one of
// several fails, as -picture of it alone is refused, and nothing of it is written.
TEST(CollectionPictureEndToEnd, AZipArchiveOfOneImageIsDrawnAndOneOfSeveralFails)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    TempDir dir;
    write_bytes(dir.file("demo.d64"), demo_disk());
    write_bytes(dir.file("art.d64"), art_disk());
    const std::string zip =
        "cd " + dir.path +
        " && python3 -c \"import sys, zipfile\nfor name in sys.argv[2:]:\n"
        "    with zipfile.ZipFile(sys.argv[1], 'a') as z: z.write(name)\" ";
    ASSERT_EQ(std::system((zip + "one.zip demo.d64").c_str()), 0);
    ASSERT_EQ(std::system((zip + "two.zip demo.d64 art.d64").c_str()), 0);
    const Bytes two = read_bytes(dir.file("two.zip"));
    const ToolResult result =
        run_in(dir, {"-nice", "-into", "out", "-picture", "out", "one.zip", "two.zip"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected_image_changed("one.zip:demo.d64", DEMO_NICE) +
                              expected_image_picture("one.zip:demo.d64", "out/one.zip.png") +
                              expected_summary(1, 0, 0, 1));
    EXPECT_EQ(result.err, expected_image_failed("two.zip", expected_picture_of_several(2)));
    EXPECT_EQ(list_folder(dir.file("out")), (std::vector<std::string>{"one.zip", "one.zip.png"}));
    EXPECT_EQ(read_bytes(dir.file("out/one.zip.png")),
              single_picture(dir, "one.zip", {"-nice"}, "png"));
    EXPECT_EQ(read_bytes(dir.file("two.zip")), two);
}
