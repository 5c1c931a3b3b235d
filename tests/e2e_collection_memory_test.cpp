// A collection under every limit of its address space (ulimit -v) from the lowest at which the
// tool starts at all up to 64 MiB: each mode either does all its work as an unlimited run does,
// or says which images ran out of memory (or that the run did) with status 1; never a signal,
// never a temporary file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "expected_texts.hpp"
#include "g64_fixtures.hpp"
#include "gzip_data.hpp"
#include "tool_runner.hpp"

namespace {

constexpr unsigned MIB = 1024;  // ulimit -v counts KiB
constexpr unsigned MOST_MIB = 64;
constexpr unsigned MOST_THREADS = 4;

const Bytes LINE_NAME = {0x62, 'L', 'I', 'N', 'E', 0x63};
const std::string RUN_NO_MEMORY = "ERROR: Not enough memory.\n";

// An image of the size's kind whose one name -nice changes.
Bytes image_with_line(std::size_t size)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    set_entry(image, first.track, first.sector, 0, PRG, LINE_NAME);
    return image;
}

// The folder searched, and what -into writes to.
const std::string SEARCHED = "c";
const std::string OUTPUT = "out";

// The collection, in the order a search finds it: a plain image, a gzip one, a G64.
struct Source {
    std::string path;  // below the run's folder
    std::string name;  // in the folder searched
    Bytes bytes;
};

std::vector<Source> collection()
{
    EXPECT_TRUE(cc1541_found()) << "the G64 is made by cc1541 (apt-get install cc1541)";
    const std::vector<std::pair<std::string, Bytes>> images = {
        {"a.d81", image_with_line(D81_SIZE)},
        {"b.d81.gz", zlib_gzip(image_with_line(D81_SIZE), "b.d81", 1234567890)},
        {"c.g64", cc1541_g64_of(image_with_line(D64_SIZE))}};
    std::vector<Source> sources;
    for (const auto& [name, bytes] : images) {
        sources.push_back({SEARCHED + "/" + name, name, bytes});
    }
    return sources;
}

void write_collection(const TempDir& dir, const std::vector<Source>& sources)
{
    mkdir(dir.file(SEARCHED).c_str(), 0755);
    for (const Source& source : sources) write_bytes(dir.file(source.path), source.bytes);
}

// Every file below the folder, by its path there.
std::map<std::string, Bytes> files_below(const std::string& folder)
{
    std::map<std::string, Bytes> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (entry.is_directory()) continue;
        files[entry.path().lexically_relative(folder).string()] = read_bytes(entry.path());
    }
    return files;
}

ToolResult run_under(const TempDir& dir, unsigned kib, const std::vector<std::string>& args)
{
    ToolCall call{args, std::nullopt, dir.path, {}};
    if (kib != 0) {
        call.wrapper = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + "; exec \"$@\"",
                        "sh"};
    }
    return run_tool(call);
}

// What an unlimited run prints and leaves.
struct Reference {
    std::vector<std::string> blocks;  // what it prints of each source, in order
    std::string summary;
    std::map<std::string, Bytes> files;
};

// The lines of out cut before each line that names a source, and the summary, its last line.
Reference reference_of(const ToolResult& result, const std::map<std::string, Bytes>& files,
                       const std::vector<Source>& sources)
{
    Reference reference;
    reference.files = files;
    const std::string& out = result.out;
    const std::size_t summary = out.rfind('\n', out.size() - 2) + 1;
    reference.summary = out.substr(summary);
    std::vector<std::size_t> starts;
    for (const Source& source : sources) {
        starts.push_back(out.find(source.path + ":"));
        EXPECT_NE(starts.back(), std::string::npos) << source.path;
    }
    starts.push_back(summary);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        reference.blocks.push_back(out.substr(starts[i], starts[i + 1] - starts[i]));
    }
    return reference;
}

struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    bool into = false;  // writes its images into OUTPUT
};

void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }

// A run under a limit: all done as the reference, or only what ran out of memory left out.
void check_limited_run(const ModeCase& mode, const std::vector<Source>& sources,
                       const Reference& reference, unsigned kib)
{
    SCOPED_TRACE(std::string(mode.name) + " under ulimit -v " + std::to_string(kib));
    TempDir dir;
    write_collection(dir, sources);
    std::vector<std::string> args = mode.args;
    args.push_back(SEARCHED);
    const ToolResult result = run_under(dir, kib, args);
    const std::map<std::string, Bytes> files = files_below(dir.path);
    ASSERT_EQ(result.signal, 0) << result.err;
    if (result.status == 0) {
        std::string out;
        for (const std::string& block : reference.blocks) out += block;
        EXPECT_EQ(result.out, out + reference.summary);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(files, reference.files);
        return;
    }
    ASSERT_EQ(result.status, 1) << result.err;

    // Standard error: a line for each image that ran out, in order, or at the end one for the
    // run.
    const bool run_ran_out = result.err.size() >= RUN_NO_MEMORY.size() &&
                             result.err.compare(result.err.size() - RUN_NO_MEMORY.size(),
                                                RUN_NO_MEMORY.size(), RUN_NO_MEMORY) == 0;
    std::string err =
        result.err.substr(0, result.err.size() - (run_ran_out ? RUN_NO_MEMORY.size() : 0));
    std::vector<bool> ran_out;
    for (const Source& source : sources) {
        const std::string line = expected_image_failed(source.path, "not enough memory");
        ran_out.push_back(err.rfind(line, 0) == 0);
        if (ran_out.back()) err.erase(0, line.size());
    }
    EXPECT_EQ(err, "") << result.err;

    // Standard output: what the reference printed of each image worked on, in order, then the
    // summary, unless the run itself ran out.
    std::string out = result.out;
    std::vector<bool> printed;
    int failed = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        printed.push_back(out.rfind(reference.blocks[i], 0) == 0);
        if (printed.back()) out.erase(0, reference.blocks[i].size());
        if (!run_ran_out) {
            EXPECT_NE(printed.back(), ran_out[i]) << sources[i].path;
        }
        if (ran_out[i]) ++failed;
    }
    const int total = static_cast<int>(sources.size());
    EXPECT_TRUE(run_ran_out || failed > 0) << result.err;
    const bool dry = std::find(mode.args.begin(), mode.args.end(), "-dryrun") != mode.args.end();
    EXPECT_EQ(out, run_ran_out ? ""
                   : dry       ? expected_dry_summary(total - failed, 0, 0, failed)
                               : expected_summary(total - failed, 0, 0, failed));

    // The files: each source and each output as the reference made it or as it was (an
    // output: absent); nothing else, a temporary file least of all.
    for (const auto& [path, bytes] : files) {
        const auto made = reference.files.find(path);
        const auto source = std::find_if(sources.begin(), sources.end(),
                                         [&](const Source& s) { return s.path == path; });
        const bool as_made = made != reference.files.end() && bytes == made->second;
        const bool as_was = source != sources.end() && bytes == source->bytes;
        EXPECT_TRUE(as_made || as_was) << path;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!ran_out[i] && !printed[i]) continue;
        const std::string& source = sources[i].path;
        const std::string output = mode.into ? OUTPUT + "/" + sources[i].name : source;
        const auto found = files.find(output);
        if (printed[i]) {
            EXPECT_TRUE(found != files.end() && found->second == reference.files.at(output))
                << output << " is not as an unlimited run makes it";
        } else if (mode.into) {
            EXPECT_TRUE(found == files.end()) << output << " is made, but its image ran out";
        } else {
            EXPECT_TRUE(found != files.end() && found->second == sources[i].bytes)
                << source << " is changed, but it ran out";
        }
    }
}

class CollectionMemoryTest : public testing::TestWithParam<ModeCase> {};

TEST_P(CollectionMemoryTest, EveryLimitGivesTheWorkOrTheErrorLines)
{
#ifdef NAMSWAP_SANITIZED
    GTEST_SKIP() << "the sanitizers need the address space a limit takes away";
#endif
    if (tool_is_launched()) GTEST_SKIP() << "a launched build's memory is its launcher's";
    const ModeCase& mode = GetParam();
    const std::vector<Source> sources = collection();

    Reference reference;
    {
        TempDir dir;
        write_collection(dir, sources);
        std::vector<std::string> args = mode.args;
        args.push_back(SEARCHED);
        const ToolResult result = run_under(dir, 0, args);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(result.err, "");
        reference = reference_of(result, files_below(dir.path), sources);
    }

    // The lowest limit, in steps of 1 MiB, under which the tool gets as far as its own code.
    unsigned lowest = MIB;
    {
        TempDir dir;
        while (lowest <= MOST_MIB * MIB && run_under(dir, lowest, {"--version"}).status != 0) {
            lowest += MIB;
        }
    }
    ASSERT_LE(lowest, MOST_MIB * MIB);

    // The limits in parallel, each run in a folder of its own.
    std::atomic<unsigned> next{lowest};
    const auto work = [&] {
        for (unsigned kib = next.fetch_add(MIB); kib <= MOST_MIB * MIB; kib = next.fetch_add(MIB)) {
            check_limited_run(mode, sources, reference, kib);
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, MOST_THREADS);
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
}

INSTANTIATE_TEST_SUITE_P(
    OutOfMemory, CollectionMemoryTest,
    testing::Values(ModeCase{"DryRun", {"-nice", "-dryrun"}},
                    ModeCase{"InPlace", {"-nice", "-inplace"}},
                    ModeCase{"Into", {"-nice", "-into", OUTPUT}, true},
                    ModeCase{"List", {"-nice", "-list"}}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
