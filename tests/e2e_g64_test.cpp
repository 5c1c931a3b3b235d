// G64 images run through the tool as a user runs it: each compared with the tool's run on the
// D64 that cc1541 writes of the same disk, and its output with cc1541's G64 of that run's
// output, bit for bit.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "g64_fixtures.hpp"
#include "tool_runner.hpp"

namespace {

using Args = std::vector<std::string>;

Args with(Args args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<Args> RULES = {{"-koala", "-nice"}, {"-from", "0x46", "-to", "0x47"}};

}  // namespace

// Every readable edit, every rule: the same words and status as the D64 twin's run, and the
// output is the edit made to cc1541's G64 of the D64 run's output; the listing is the twin's.
TEST(G64EndToEnd, RunsAsOnTheD64TwinAndChangesOnlyDataBlocks)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    for (const Args& rules : RULES) {
        SCOPED_TRACE(rules[0]);
        TempDir dir;
        write_bytes(dir.file("twin.d64"), shared_twin().d64);
        const ToolResult d64_run = run_in(dir, with(rules, {"twin.d64", "out.d64"}));
        ASSERT_EQ(d64_run.status, 0);
        const ToolResult d64_list = run_in(dir, with(rules, {"-list", "twin.d64"}));
        const Bytes d64_out = read_bytes(dir.file("out.d64"));
        ASSERT_NE(d64_out, shared_twin().d64);
        const Bytes g64_out = cc1541_g64_of(d64_out);
        for (const G64Edit& edit : KEPT_EDITS) {
            SCOPED_TRACE(edit.name);
            const Bytes source = edit.apply(shared_twin().g64);
            write_bytes(dir.file("disk.g64"), source);
            std::filesystem::remove(dir.file("out.g64"));
            const ToolResult run = run_in(dir, with(rules, {"disk.g64", "out.g64"}));
            EXPECT_EQ(run.out, d64_run.out);
            EXPECT_EQ(run.err, d64_run.err);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(difference(read_bytes(dir.file("out.g64")), edit.apply(g64_out)), "");
            EXPECT_EQ(difference(read_bytes(dir.file("disk.g64")), source), "");
            const ToolResult list = run_in(dir, with(rules, {"-list", "disk.g64"}));
            EXPECT_EQ(list.out, d64_list.out);
            EXPECT_EQ(list.err, "");
            EXPECT_EQ(list.status, 0);
        }
    }
}

// The destination is named as for the other kinds; a stream gets the same bytes.
TEST(G64EndToEnd, DerivedNameAndStreamedImage)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    TempDir dir;
    const Bytes source = wrapped_18_1(shared_twin().g64);
    write_bytes(dir.file("Disk.G64"), source);
    const ToolResult run = run_in(dir, {"-nice", "Disk.G64"});
    EXPECT_EQ(run.out, expected_destination_set("Disk.out.g64") + expected_progress(".."));
    EXPECT_EQ(run.status, 0);
    const Bytes written = read_bytes(dir.file("Disk.out.g64"));
    EXPECT_NE(difference(written, source), "");
    EXPECT_EQ(written.size(), source.size());
    if (tool_is_launched()) return;  // a launched build's standard output is Wine's
    const ToolResult streamed = run_in(dir, {"-nice", "Disk.G64", "/dev/stdout"});
    EXPECT_EQ(streamed.status, 0);
    EXPECT_EQ(streamed.err, expected_progress(".."));
    EXPECT_EQ(difference(Bytes(streamed.out.begin(), streamed.out.end()), written), "");
}

// A directory that cannot be decoded, or not rewritten exactly, is refused before the
// destination is named or asked about, and nothing is written; -list refuses what it cannot
// decode, and lists what only a rewrite would break.
TEST(G64EndToEnd, DamagedDirectoriesAreRefusedAndNothingWritten)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const Bytes cut = cut_in_track_18(shared_twin().g64);
    const struct {
        const char* name;
        Bytes source;
        std::string refusal;
        bool listed;
    } cases[] = {
        {"bad GCR", bad_gcr_18_1(shared_twin().g64),
         expected_gcr_refusal("disk.g64", 18, 1, GCR_BAD), false},
        {"no header", missing_18_1(shared_twin().g64),
         expected_gcr_refusal("disk.g64", 18, 1, GCR_MISSING), false},
        {"copies differ", differing_copies_18_1(shared_twin().g64),
         expected_gcr_refusal("disk.g64", 18, 1, GCR_COPIES_DIFFER), false},
        {"half-track only", half_track_18(shared_twin().g64),
         expected_half_track_only("disk.g64", 18), false},
        {"cut short", cut, expected_tables_cut_short("disk.g64", cut.size()), false},
        {"shared with track 19", track_19_over_18(shared_twin().g64),
         expected_gcr_refusal("disk.g64", 18, 1, GCR_OVERLAPS), true},
    };
    TempDir twin_dir;
    write_bytes(twin_dir.file("twin.d64"), shared_twin().d64);
    const ToolResult d64_list = run_in(twin_dir, {"-nice", "-list", "twin.d64"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir.file("disk.g64"), c.source);
        write_bytes(dir.file("disk.out.g64"), Bytes(10, 0xEE));
        const std::string refusal = c.refusal + "\n";
        const ToolResult named = run_in(dir, {"-nice", "disk.g64", "new.g64"});
        EXPECT_EQ(named.out, "");
        EXPECT_EQ(named.err, refusal);
        EXPECT_EQ(named.status, 1);
        // The derived destination exists: neither its name nor the question comes first.
        const ToolResult derived = run_in(dir, {"-nice", "disk.g64"}, "y");
        EXPECT_EQ(derived.out, "");
        EXPECT_EQ(derived.err, refusal);
        EXPECT_EQ(derived.status, 1);
        const ToolResult list = run_in(dir, {"-nice", "-list", "disk.g64"});
        if (c.listed) {
            EXPECT_EQ(list.out, d64_list.out);
            EXPECT_EQ(list.status, 0);
        } else {
            EXPECT_EQ(list.out, "");
            EXPECT_EQ(list.err, refusal);
            EXPECT_EQ(list.status, 1);
        }
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"disk.g64", "disk.out.g64"}));
        EXPECT_EQ(difference(read_bytes(dir.file("disk.g64")), c.source), "");
        EXPECT_EQ(read_bytes(dir.file("disk.out.g64")), Bytes(10, 0xEE));
    }
}
