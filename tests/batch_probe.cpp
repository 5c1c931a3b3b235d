// Saves many copies of one file through a batch, as a collection saves its images, so that a
// test can watch the calls under strace and inject faults into them.
//
//   namswap_batch_probe SOURCE FOLDER COUNT
//
// Copy i is FOLDER/copy-<i>.bin: the source with its first byte set to i % 256, replacing a
// file already there. Four threads make the copies; then one batch_flush, the names in order,
// the folders. Prints the open-file limit raise_open_file_limit gave on standard output, once
// the signal handlers are in place.
// Status 0 when all were saved; 2 a copy, 3 the flush, 4 a name, 5 a folder failed (with the
// failure on standard error); 1 on a wrong command line.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/batch.hpp"
#include "platform/save.hpp"
#include "platform/signals.hpp"
#include "platform/source.hpp"

namespace {

struct Save {
    Destination destination;
    NewFile copy;
    Result failed;
};

int report(int status, const Failure& failure)
{
    const std::string reason(failure.reason.code());
    std::fprintf(stderr, "step %d reason %s error %d path '%s'\n", static_cast<int>(failure.step),
                 reason.c_str(), failure.error, failure.path.c_str());
    return status;
}

Result make_copy(SaveBatch* batch, const SourceFile& source, std::size_t index, Save* save)
{
    if (const Result failed = check_destination(save->destination.path, &save->destination)) {
        return failed;
    }
    if (const Result failed = batch_note_destination(batch, save->destination)) return failed;
    if (const Result failed = create_copy(save->destination, source, &save->copy)) return failed;
    const std::uint8_t mark = static_cast<std::uint8_t>(index % 256);
    if (const Result failed = write_copy_at(save->copy, save->destination, 0, &mark, 1)) {
        discard_copy(save->destination, &save->copy);
        return failed;
    }
    return finish_copy(save->destination, &save->copy);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: namswap_batch_probe SOURCE FOLDER COUNT\n");
        return 1;
    }
    const std::string folder = argv[2];
    const std::size_t count = std::strtoul(argv[3], nullptr, 10);
    install_signal_handlers();
    std::printf("open files: %zu\n", raise_open_file_limit());
    std::fflush(stdout);

    SourceFile source;
    if (const Result failed = open_source(argv[1], &source)) return report(2, *failed);
    std::vector<std::unique_ptr<Save>> saves;
    for (std::size_t i = 0; i < count; ++i) {
        saves.push_back(std::make_unique<Save>());
        saves.back()->destination.path = folder + "/copy-" + std::to_string(i) + ".bin";
    }

    SaveBatch batch;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                saves[i]->failed = make_copy(&batch, source, i, saves[i].get());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    std::vector<const NewFile*> copies;
    for (const auto& save : saves) {
        if (save->failed) return report(2, *save->failed);
        copies.push_back(&save->copy);
    }
    if (const Result failed = batch_flush(&batch, copies)) {
        for (const auto& save : saves) discard_copy(save->destination, &save->copy);
        return report(3, *failed);
    }
    std::vector<const Destination*> named;
    for (std::size_t i = 0; i < count; ++i) {
        if (const Result failed = name_flushed_copy(&saves[i]->destination, &saves[i]->copy)) {
            for (std::size_t j = i + 1; j < count; ++j) {
                discard_copy(saves[j]->destination, &saves[j]->copy);
            }
            return report(4, *failed);
        }
        named.push_back(&saves[i]->destination);
    }
    for (const Result& failed : flush_folders(named)) {
        if (failed) return report(5, *failed);
    }
    return 0;
}
