// A failed system call ends the tool's ERROR line with the system's own reason, whichever step
// of reading the source, writing the destination or writing the text it was; and whatever
// failed, no file but the ones there before is left, each as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "image/dir_entry.hpp"
#include "rewrite/rules.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

// The fault is made by the system itself where it can be (a missing folder, a size limit, a
// full device) and injected with strace where it cannot; strace starts the tool as its child
// and ends with its status.
struct ReasonCase {
    const char* label;
    std::vector<std::string> args;  // in the test's folder, where in.d64 is the source
    bool old_destination;           // out.d64 is there before the run, holding other bytes
    std::string inject;             // strace's -e inject=... ; empty: no strace
    bool by_source_path;            // the injection only on calls that reach in.d64
    std::string script;             // a shell around the tool ("exec \"$@\" >/dev/full")
    std::optional<unsigned long> file_size_limit;
    std::string start;   // the ERROR line up to its reason
    std::string reason;  // strerror's text, without the full stop
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.label; }

class ReasonEndToEnd : public testing::TestWithParam<ReasonCase> {};

Bytes koala_source()
{
    Bytes image = formatted_image();
    const TrackSector first = first_directory_sector(D64_SIZE);
    set_entry(image, first.track, first.sector, 0, PRG, Bytes{KOALA_MARK, 'P', 'I', 'C'});
    return image;
}

TEST_P(ReasonEndToEnd, ErrorEndsWithTheSystemsReasonAndNothingIsLeft)
{
    const ReasonCase& c = GetParam();
    if (!c.inject.empty() && (tool_is_launched() || !path_exists("/usr/bin/strace"))) {
        GTEST_SKIP() << "needs strace on the tool's own process";
    }
    if (c.file_size_limit && tool_is_launched()) {
        GTEST_SKIP() << "a size limit ends the launcher, not the tool";
    }
    if (!c.script.empty() && !path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    const Bytes older(D64_SIZE, 0x55);
    if (c.old_destination) write_bytes(dir.file("out.d64"), older);
    const std::vector<std::string> before = list_folder(dir.path);

    ToolCall call{c.args, "y", dir.path, {}};
    call.file_size_limit = c.file_size_limit;
    if (!c.inject.empty()) {
        call.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + c.inject};
        if (c.by_source_path) {
            call.wrapper.push_back("-P");
            call.wrapper.push_back(dir.file("in.d64"));
        }
        call.wrapper.push_back("--");
    } else if (!c.script.empty()) {
        call.wrapper = {"/bin/sh", "-c", c.script, "sh"};
    }
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.status, 1);
    // The older image given as the destination is warned of before the question.
    const std::string warned =
        c.old_destination ? expected_replaces_image("out.d64") + "\n" : "";
    ASSERT_EQ(result.err.rfind(warned, 0), 0u) << result.err;
    const std::string error = result.err.substr(warned.size());
    if (tool_is_launched()) {
        // Windows words its reasons in its own way: one must be there all the same.
        EXPECT_EQ(error.rfind(c.start + ": ", 0), 0u) << result.err;
        EXPECT_GT(error.size(), c.start.size() + 4) << result.err;
        EXPECT_EQ(error.substr(error.size() - 2), ".\n") << result.err;
    } else {
        EXPECT_EQ(error, c.start + ": " + c.reason + ".\n");
    }
    EXPECT_EQ(list_folder(dir.path), before);
    EXPECT_EQ(read_bytes(dir.file("in.d64")), koala_source());
    if (c.old_destination) {
        EXPECT_EQ(read_bytes(dir.file("out.d64")), older);
    }
}

const std::string WRITE_OUT = write_error_start("out.d64");

INSTANTIATE_TEST_SUITE_P(
    Steps, ReasonEndToEnd,
    testing::Values(
        ReasonCase{"SourceRead", {"-fromkoala", "in.d64", "out.d64"}, false,
                   "read,pread64,copy_file_range:error=EIO",
                   true, "", std::nullopt, source_read_error_start("in.d64"), IO_ERROR},
        ReasonCase{"DestinationCreate", {"-fromkoala", "in.d64", "missing/out.d64"}, false, "",
                   false, "", std::nullopt,
                   write_error_start("missing/out.d64"), NO_SUCH_FILE},
        ReasonCase{"DestinationWrite", {"-fromkoala", "in.d64", "out.d64"}, true, "", false, "",
                   100000ul, WRITE_OUT, FILE_TOO_LARGE},
        ReasonCase{"DestinationFlush", {"-fromkoala", "in.d64", "out.d64"}, true,
                   "fsync:error=EIO:when=1", false, "", std::nullopt, WRITE_OUT, IO_ERROR},
        ReasonCase{"NewDestinationFlush", {"-fromkoala", "in.d64", "out.d64"}, false,
                   "fsync:error=EIO:when=1", false, "", std::nullopt, WRITE_OUT, IO_ERROR},
        ReasonCase{"DestinationRename", {"-fromkoala", "in.d64", "out.d64"}, true,
                   "rename,renameat,renameat2:error=EXDEV", false, "", std::nullopt, WRITE_OUT,
                   CROSS_DEVICE},
        ReasonCase{"StandardOutputFull", {"-list", "in.d64"}, false, "", false,
                   "exec \"$@\" >/dev/full", std::nullopt,
                   output_error_start(), NO_SPACE},
        ReasonCase{"StandardOutputClosed", {"-examples"}, false, "", false, "exec \"$@\" >&-",
                   std::nullopt, output_error_start(), BAD_DESCRIPTOR}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return info.param.label; });

}  // namespace

namespace {

// A D81 whose directory chain runs through every sector of the disk but the header's track,
// eight entries in each: more than 25,000 entries, so that what a listing or a run holds grows
// well past what the tool needs to start.
Bytes long_chain_d81()
{
    Bytes image = formatted_image(D81_SIZE);
    const ImageKind& kind = kind_of(D81_SIZE);
    const TrackSector header = header_sector(D81_SIZE);
    std::vector<TrackSector> chain;
    for (int track = 1; track <= kind.track_count; ++track) {
        if (track == header.track) continue;
        for (int sector = 0; sector < sectors_on_track(kind, track); ++sector) {
            chain.push_back({static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)});
        }
    }
    set_link(image, header.track, header.sector, chain[0].track, chain[0].sector);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const TrackSector at = chain[i];
        if (i + 1 < chain.size())
            set_link(image, at.track, at.sector, chain[i + 1].track, chain[i + 1].sector);
        for (int slot = 0; slot < 8; ++slot) {
            set_entry(image, at.track, at.sector, slot, PRG,
                      petscii("F" + std::to_string(i * 8 + slot)));
        }
    }
    return image;
}

ToolResult run_limited(const TempDir& dir, unsigned kib, const std::vector<std::string>& args)
{
    ToolCall call{args, "y", dir.path, {}};
    call.wrapper = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec \"$@\"", "sh"};
    return run_tool(call);
}

}  // namespace

// However little memory there is, once the tool runs at all it either does its work or says
// that memory ran out, with status 1: no abort, no exception escaping, no half-written file.
TEST(OutOfMemoryEndToEnd, EveryLimitGivesTheWorkOrTheError)
{
#ifdef NAMSWAP_SANITIZED
    GTEST_SKIP() << "the sanitizers need the address space a limit takes away";
#endif
    if (tool_is_launched()) GTEST_SKIP() << "a launched build's memory is its launcher's";
    TempDir dir;
    const Bytes image = long_chain_d81();
    write_bytes(dir.file("full.d81"), image);
    write_bytes(dir.file("full.d81.gz"), zlib_gzip(image));
    const ToolResult listed = run_tool(ToolCall{{"-list", "full.d81"}, std::nullopt, dir.path, {}});
    ASSERT_EQ(listed.status, 0);

    // The smallest limit, in steps of 100 KiB, under which the tool gets as far as its own code.
    unsigned floor = 100;
    while (floor < 65536 && run_limited(dir, floor, {"--version"}).status != 0) floor += 100;
    ASSERT_LT(floor, 65536u);

    bool ran_out = false;
    bool worked = false;
    for (unsigned kib = floor; kib < floor + 16000 && !(ran_out && worked); kib += 250) {
        SCOPED_TRACE(kib);
        const ToolResult list = run_limited(dir, kib, {"-list", "full.d81"});
        const ToolResult run = run_limited(dir, kib, {"-nice", "full.d81", "out.d81"});
        const ToolResult gzipped = run_limited(dir, kib, {"-nice", "full.d81.gz", "out.d81.gz"});
        for (const ToolResult* result : {&list, &run, &gzipped}) {
            EXPECT_EQ(result->signal, 0);
            if (result->status == 1) {
                ran_out = true;
                EXPECT_NE(result->err.find(out_of_memory_start()), std::string::npos)
                    << result->err;
            } else {
                EXPECT_EQ(result->status, 0) << result->err;
            }
        }
        if (list.status == 0) {
            worked = true;
            EXPECT_EQ(list.out, listed.out);
        }
        if (run.status == 0) {
            EXPECT_EQ(read_bytes(dir.file("out.d81")).size(), image.size());
        }
        if (gzipped.status == 0) {
            EXPECT_EQ(zlib_gunzip(read_bytes(dir.file("out.d81.gz"))).bytes.size(), image.size());
        }
        std::vector<std::string> files = {"full.d81", "full.d81.gz"};
        if (gzipped.status == 0) files.push_back("out.d81.gz");
        if (run.status == 0) files.insert(files.begin() + 2, "out.d81");
        EXPECT_EQ(list_folder(dir.path), files);
        std::remove(dir.file("out.d81").c_str());
        std::remove(dir.file("out.d81.gz").c_str());
    }
    EXPECT_TRUE(ran_out) << "no limit made memory run out";
    EXPECT_TRUE(worked) << "no limit let the listing through";
}
