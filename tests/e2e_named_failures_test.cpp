// Saves that fail after the new image has its name: its folder not flushed, or a file left under
// a temporary name beside it. strace injects the failure into that one call; what is reported
// (the lines, the counts, the status) must be what is on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "expected_texts.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "injects faults into this build's system calls, not a launched one";
const char* const NEEDS_STRACE = "needs strace, to inject the faults";
const char* const NEEDS_ROOT =
    "needs root, for a mount namespace without /proc, and a build without the sanitizers";


std::vector<std::string> strace_words(const std::string& log,
                                      const std::vector<std::string>& options)
{
    std::vector<std::string> words = {"strace", "-f", "-qq", "-e", "signal=none", "-o", log};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("--");
    return words;
}



// An image whose one entry -nice changes (a shifted B, 0xC2, becomes 0xDD), or leaves alone;
// the entry's second character tells the images apart.
Bytes old_image(char mark, bool changed)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG,
              changed ? Bytes{0xC2, static_cast<std::uint8_t>(mark)}
                      : Bytes{static_cast<std::uint8_t>(mark)});
    return image;
}

Bytes nice_image(char mark)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, Bytes{0xDD, static_cast<std::uint8_t>(mark)});
    return image;
}

std::string sorted_lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& kept : lines) sorted += kept + "\n";
    return sorted;
}

// ---- A folder that cannot be flushed, in a collection -----------------------------------------

constexpr int FOLDERS = 2;
constexpr int PER_FOLDER = 4;  // the first unchanged, the others changed by -nice

struct FolderFlushCase {
    const char* label;
    std::vector<int> failing;  // the folders whose flush fails
    const char* error;         // as strace names it
    std::string reason;
    bool json;
};

void PrintTo(const FolderFlushCase& c, std::ostream* os) { *os << c.label; }

class CollectionFolderFlushEndToEnd : public testing::TestWithParam<FolderFlushCase> {};

// Each image named in a folder whose flush failed fails, in the single run's words after its
// path; those of a folder flushed are changed. Every changed image is new on disk either way.
TEST_P(CollectionFolderFlushEndToEnd, FailsEveryImageNamedInTheFolder)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const FolderFlushCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    const std::string top = std::filesystem::canonical(dir.path).string() + "/images";
    ASSERT_EQ(mkdir(top.c_str(), 0777), 0);
    std::vector<std::string> options;
    for (int f = 0; f < FOLDERS; ++f) {
        const std::string folder = top + "/" + std::to_string(f);
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        for (int i = 0; i < PER_FOLDER; ++i) {
            write_bytes(folder + "/" + std::to_string(i) + ".d64",
                        old_image(static_cast<char>('A' + i), i != 0));
        }
        if (std::count(c.failing.begin(), c.failing.end(), f) != 0) {
            options.insert(options.end(), {"-P", folder});
        }
    }
    options.insert(options.end(), {"-e", "trace=fsync,fdatasync", "-e",
                                   "inject=fsync,fdatasync:error=" + std::string(c.error)});
    ToolCall call;
    call.args = {"-nice", "-inplace", top};
    if (c.json) call.args.insert(call.args.begin() + 2, "-json");
    call.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:exitcode=99"}};
    call.wrapper = strace_words(logs.file("log"), options);
    const ToolResult result = run_tool(call);

    std::string out;
    std::string err;
    std::map<std::string, std::string> outcomes;  // with -json: each path's outcome and reason
    int changed = 0;
    int failed = 0;
    for (int f = 0; f < FOLDERS; ++f) {
        const bool fails =
            !c.reason.empty() && std::count(c.failing.begin(), c.failing.end(), f) != 0;
        for (int i = 0; i < PER_FOLDER; ++i) {
            const std::string path = top + "/" + std::to_string(f) + "/" + std::to_string(i) + ".d64";
            if (i == 0) {
                out += path + ": unchanged\n";
                outcomes[path] = "unchanged null";
                EXPECT_EQ(read_bytes(path), old_image('A', false)) << path;
                continue;
            }
            EXPECT_EQ(read_bytes(path), nice_image(static_cast<char>('A' + i))) << path;
            if (fails) {
                ++failed;
                err += "ERROR: " + path + ": " +
                       expected_folder_not_flushed(path, c.reason).substr(7) + "\n";
                outcomes[path] = "failed system";
            } else {
                ++changed;
                out += path + ": 1 name changed\n";
                outcomes[path] = "changed null";
            }
        }
    }
    EXPECT_EQ(result.status, failed > 0 ? 1 : 0) << result.err;
    const std::string summary = std::to_string(FOLDERS * PER_FOLDER) + " images: " +
                                std::to_string(changed) + " changed, " + std::to_string(FOLDERS) +
                                " unchanged, 0 skipped, " + std::to_string(failed) + " failed";
    if (c.json) {
        std::map<std::string, std::string> reported;
        std::istringstream lines(result.out);
        std::string line;
        nlohmann::json last;
        while (std::getline(lines, line)) {
            last = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(last.is_discarded()) << line;
            if (!last.contains("path")) continue;
            reported[last["path"].get<std::string>()] =
                last["outcome"].get<std::string>() + " " +
                (last["reason"].is_null() ? "null" : last["reason"].get<std::string>());
        }
        EXPECT_EQ(reported, outcomes);
        EXPECT_EQ(last["summary"]["failed"], failed) << last;
        EXPECT_EQ(last["summary"]["changed"], changed) << last;
    } else {
        EXPECT_EQ(result.out, out + summary + "\n");
        EXPECT_EQ(tool_lines(result.err), err);
    }
    for (int f = 0; f < FOLDERS; ++f) {
        EXPECT_EQ(temporary_files(top + "/" + std::to_string(f)), std::vector<std::string>{});
    }
}

const FolderFlushCase FOLDER_FLUSH_CASES[] = {
    {"EveryFolderFails", {0, 1}, "EIO", IO_ERROR, false},
    {"OneFolderFails", {1}, "ENOSPC", NO_SPACE, false},
    {"OneFolderFailsJson", {0}, "EIO", IO_ERROR, true},
    {"CannotFlushThere", {0, 1}, "EINVAL", "", false},
};

INSTANTIATE_TEST_SUITE_P(Flushes, CollectionFolderFlushEndToEnd,
                         testing::ValuesIn(FOLDER_FLUSH_CASES),
                         [](const testing::TestParamInfo<FolderFlushCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- A file left under a temporary name ------------------------------------------------------

enum class Placing {
    exchanged,  // an older image replaced by exchanging the two
    linked,     // a new name given by a second link, the temporary one then removed
    in_place,   // no links: the image written under its name, the temporary copy then removed
};

struct LeftCase {
    const char* label;
    Placing placing;
    const char* dest;         // as given, from the test's folder
    const char* real_folder;  // where the destination really is, below the test's folder
    bool through_link;        // dest is a link to real_folder/out.d64
    const char* error;        // the removal's, as strace names it
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.label; }

class LeftBehindEndToEnd : public testing::TestWithParam<LeftCase> {};

// The image has its name, and the file that could not be removed stays under its temporary
// name: the line names it, by the destination's folder as given (or the folder a link leads
// to), and the status is 1.
TEST_P(LeftBehindEndToEnd, SingleRunNamesTheFileLeft)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const LeftCase& c = GetParam();
    const bool replacing = c.placing == Placing::exchanged;
    if (!replacing && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), old_image('S', true));
    const std::string real = dir.file(c.real_folder);
    if (std::string(c.real_folder) != ".") {
        ASSERT_EQ(mkdir(real.c_str(), 0777), 0);
    }
    const std::string target = real + "/out.d64";
    if (replacing) write_bytes(target, old_image('O', true));
    if (c.through_link) {
        ASSERT_EQ(symlink(target.c_str(), dir.file(c.dest).c_str()), 0);
    }

    std::vector<std::string> options = {"-e", "trace=unlinkat,renameat2,linkat"};
    std::string inject = "inject=unlinkat:error=" + std::string(c.error);
    options.insert(options.end(), {"-e", inject});
    if (!replacing) options.insert(options.end(), {"-e", "inject=renameat2:error=EINVAL"});
    if (c.placing == Placing::in_place) {
        options.insert(options.end(), {"-e", "inject=linkat:error=EPERM"});
    }
    ToolCall call{{"-nice", "-yes", "in.d64", c.dest}, std::nullopt, dir.path, {}};
    call.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:exitcode=99"}};
    call.wrapper = strace_words(logs.file("log"), options);
    if (!replacing) {
        // Without /proc the copy starts under a temporary name; as the throwaway user, so
        // that root's powers change nothing.
        ToolCall unprivileged;
        ASSERT_TRUE(run_unprivileged(dir, &unprivileged));
        std::vector<std::string> words = {"unshare", "--mount", "/bin/sh", "-c",
                                          "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
        words.insert(words.end(), unprivileged.wrapper.begin(), unprivileged.wrapper.end());
        call.wrapper.insert(call.wrapper.end(), words.begin(), words.end());
    }
    const ToolResult result = run_tool(call);

    const std::vector<std::string> left = temporary_files(real);
    ASSERT_EQ(left.size(), 1u) << result.err;
    const std::string folder =
        c.through_link ? std::filesystem::canonical(real).string() : std::string(c.real_folder);
    const std::string shown = folder + "/" + left[0];
    const std::string line =
        replacing ? "ERROR: " + std::string(c.dest) +
                        ": the image was rewritten, but the old image stays as '" + shown + "'."
                  : "ERROR: " + std::string(c.dest) +
                        ": the image was written, but its temporary file stays as '" + shown +
                        "'.";
    EXPECT_EQ(result.status, 1);
    const std::string warned = replacing ? expected_replaces_image(c.dest) + "\n" : "";
    EXPECT_EQ(tool_lines(result.err), warned + line + "\n");
    EXPECT_EQ(read_bytes(target), nice_image('S'));
    EXPECT_EQ(read_bytes(real + "/" + left[0]), replacing ? old_image('O', true) : nice_image('S'));
}

const LeftCase LEFT_CASES[] = {
    {"OldImageExchangedOut", Placing::exchanged, "out.d64", ".", false, "EIO"},
    {"OldImageInAFolder", Placing::exchanged, "sub/out.d64", "sub", false, "EPERM"},
    {"OldImageThroughALink", Placing::exchanged, "link.d64", "real", true, "EIO"},
    {"SecondNameOfANewImage", Placing::linked, "out.d64", ".", false, "EIO"},
    {"CopyOfAnImageWrittenInPlace", Placing::in_place, "sub/out.d64", "sub", false, "EPERM"},
};

INSTANTIATE_TEST_SUITE_P(Removals, LeftBehindEndToEnd, testing::ValuesIn(LEFT_CASES),
                         [](const testing::TestParamInfo<LeftCase>& info) {
                             return std::string(info.param.label);
                         });

// In a collection each image whose old image stays fails, its line naming the file its own old
// image stays as; every image is new on disk, each old one beside it.
TEST(CollectionLeftBehindEndToEnd, FailsEachImageWhoseOldImageStays)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    constexpr int IMAGES = 5;  // the first unchanged
    TempDir dir;
    TempDir logs;
    const std::string folder = dir.file("images");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (int i = 0; i < IMAGES; ++i) {
        write_bytes(folder + "/" + std::to_string(i) + ".d64",
                    old_image(static_cast<char>('A' + i), i != 0));
    }
    ToolCall call;
    call.args = {"-nice", "-inplace", folder};
    call.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:exitcode=99"}};
    call.wrapper = strace_words(logs.file("log"),
                                {"-e", "trace=unlinkat", "-e", "inject=unlinkat:error=EIO"});
    const ToolResult result = run_tool(call);

    // Each old image known by its bytes.
    std::map<int, std::string> left_by_image;
    for (const std::string& name : temporary_files(folder)) {
        for (int i = 1; i < IMAGES; ++i) {
            if (read_bytes(folder + "/" + name) == old_image(static_cast<char>('A' + i), true)) {
                left_by_image[i] = name;
            }
        }
    }
    ASSERT_EQ(left_by_image.size(), static_cast<std::size_t>(IMAGES - 1)) << result.err;
    EXPECT_EQ(temporary_files(folder).size(), static_cast<std::size_t>(IMAGES - 1));
    std::string err;
    for (int i = 1; i < IMAGES; ++i) {
        const std::string path = folder + "/" + std::to_string(i) + ".d64";
        err += "ERROR: " + path + ": the image was rewritten, but the old image stays as '" +
               folder + "/" + left_by_image[i] + "'.\n";
        EXPECT_EQ(read_bytes(path), nice_image(static_cast<char>('A' + i))) << path;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sorted_lines(tool_lines(result.err)), sorted_lines(err));
    EXPECT_EQ(result.out, folder + "/0.d64: unchanged\n5 images: 0 changed, 1 unchanged, 0 "
                                   "skipped, 4 failed\n");
    EXPECT_EQ(read_bytes(folder + "/0.d64"), old_image('A', false));
}

}  // namespace
