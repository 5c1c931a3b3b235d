// What the parts of a collection's run share: an image's job and the run's context, the
// progress shown, and the chunks in flight that work on the images and save them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "front/catalogue.hpp"
#include "front/collection_picture.hpp"
#include "front/collection_search.hpp"
#include "front/destination.hpp"
#include "front/lock_wait.hpp"
#include "front/output.hpp"
#include "front/report.hpp"
#include "front/texts.hpp"
#include "image/image_file.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"

// Each image under way holds its source, its destination's folder and its new file open, and
// for a moment a descriptor more; the rest is left for the file-system flushes and the
// process's own, or half of a small limit.
constexpr std::size_t DESCRIPTORS_PER_IMAGE = 4;
constexpr std::size_t DESCRIPTORS_KEPT = 64;
// Enough to keep every thread busy and the flushes few, few enough that what a chunk holds
// (its directory sectors, its listings) stays small.
constexpr std::size_t MOST_PER_CHUNK = 512;

constexpr std::size_t BAR_WIDTH = 79;  // where the terminal does not tell its own
constexpr auto BAR_INTERVAL = std::chrono::milliseconds(100);

// What became of an image, made by a worker thread and printed by the main one; and, until the
// chunk's flush and naming, the save under way.
struct Job {
    const Found* found = nullptr;
    bool done = false;
    Outcome outcome = Outcome::failed;
    const ImageKind* kind = nullptr;
    std::vector<NameChange> changes;
    Result stopped;      // the link that stopped the walk
    std::vector<std::string> warnings;  // a CMD FD image's partitions'
    std::string error;   // why it failed
    ImageCause cause;    // and what, typed
    std::string listing;  // with -list
    std::optional<Catalogue> catalogue;  // with -list -json
    std::string picture;        // with -picture: the picture drawn, until it is written
    std::string picture_path;   // and where it was written
    std::optional<SkipReason> skipped;  // found, but no longer as found
    OpenFolder folder;  // the image's own folder, reached again, until its destination takes it
    bool saving = false;
    // Another run holds its lock: it is tried again once the others are done, and has no line
    // until then.
    bool held = false;
    ImageFile file;  // open and locked until the image is named
    Destination destination;
    NewFile copy;
    // A zip archive: what became of each image member (its path game.zip:disk1.d64), each an
    // image of the report once the archive's own work succeeded; empty for any other file.
    std::vector<Job> members;
    std::string member_path;
    // A zip archive a folder's search found that holds no image, or is no zip: a file passed
    // over, with no line.
    bool passed_over = false;
};

// -into's folder, resolved once (links followed, as given) and held open for the run; what
// is below it is made and opened from it without following a link.
struct IntoFolder {
    std::mutex lock;
    bool opened = false;
    OpenFolder open;
};

struct Context {
    const RunSettings* settings = nullptr;
    bool reverse_video = false;
    SaveBatch* batch = nullptr;
    const std::vector<FoundFolder>* folders = nullptr;
    IntoFolder* into = nullptr;
    PictureFolder* pictures = nullptr;
};

// collection_image.cpp
void fail_job(Job* job, const ImageCause& cause, const std::string& reason);
void fail_job(Job* job, const Failure& failure);
void fail_job(Job* job, Refusal refusal, const std::string& reason);
void work_image(const Found& found, const Context& context, Job* job);

// Drawn on standard error when that is a terminal, from the main thread only, and cleared
// before any other line is written.
struct ProgressBar {
    bool enabled = false;
    bool drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void draw(std::size_t done, std::size_t total, const std::string& current)
    {
        if (!enabled) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = seconds > 0 && done > 0 ? done / seconds : 0;
        const double left = rate > 0 && seconds >= 1 ? (total - done) / rate : -1;
        // Asked at each drawing, so the bar follows the terminal when it is resized.
        const std::size_t columns = stderr_columns();
        const std::string line = text_progress_bar(done, total, current, rate, left,
                                                   columns > 0 ? columns : BAR_WIDTH);
        write_error_output("\r" + line + "\x1b[K");
        drawn = true;
    }

    void clear()
    {
        if (!drawn) return;
        write_error_output("\r\x1b[K");
        drawn = false;
    }
};

struct Progress {
    ProgressBar bar;
    std::size_t done = 0;  // images printed
    std::size_t held = 0;  // images done, waiting for one before them to be printed
    std::size_t total = 0;
    CollectionCounts counts;
    // While only images another run holds are left: the waiting line, drawn in the bar's place.
    std::optional<LockWait> waiting;
};

// What a chunk's threads share. The jobs are those of the images in the queue from first on;
// the chunk is the ones picked.
struct ChunkWork {
    const Context* context = nullptr;
    const std::vector<Found>* found = nullptr;
    const std::vector<std::size_t>* queue = nullptr;  // the images to work on, in order
    std::size_t first = 0;
    std::vector<Job>* jobs = nullptr;
    const std::vector<std::size_t>* picked = nullptr;  // the chunk's jobs, in order
    std::vector<char> starved;  // for each picked job: its work ran out of memory
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> current{0};  // in the queue
    std::atomic<bool> stopped{false};  // something else was thrown: no image is started
    // An image found no room: none is started, so that those under way have what is left.
    std::atomic<bool> no_room{false};
    // Made while the chunk before still holds its copies: an image that finds no room is left
    // for later even alone, to be made again once those are named.
    bool ahead = false;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = 0;  // workers still taking images
    std::exception_ptr thrown;  // the first that was not for want of memory
};

// A chunk under way: its images, the batch their copies are flushed in, and the workers making
// them. It does not move once started, as its workers hold on to it; one that goes away while
// its workers still run stops them (no image is started any more) and waits for them.
struct RunningChunk {
    std::vector<std::size_t> picked;  // the chunk's jobs, in order
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;  // the files they hold
    SaveBatch batch;
    Context context;
    ChunkWork work;
    std::vector<std::thread> threads;
    RunningChunk() = default;
    RunningChunk(const RunningChunk&) = delete;
    RunningChunk& operator=(const RunningChunk&) = delete;
    ~RunningChunk()
    {
        work.stopped = true;
        for (std::thread& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
};

// collection_chunk.cpp
void start_chunk(const Context& context, const std::vector<Found>& found,
                 const std::vector<std::size_t>& queue, std::size_t first,
                 std::vector<Job>* jobs, RunningChunk* chunk);
void finish_chunk(RunningChunk* chunk, Progress* progress);
void drop_chunk(std::unique_ptr<RunningChunk>* chunk, std::vector<Job>* jobs);
void discard_saves(std::vector<Job>* jobs);
bool save_chunk(SaveBatch* batch, std::vector<Job>* jobs);
bool one_per_file(const Found& found, std::set<std::pair<std::uint64_t, std::uint64_t>>* files);
std::size_t chunk_size(std::size_t held, bool* two);
std::unique_ptr<RunningChunk> start_ahead(const Context& context, const std::vector<Found>& found,
                                          const std::vector<std::size_t>& queue,
                                          std::size_t first, std::size_t per_chunk,
                                          const RunningChunk& chunk,
                                          const std::vector<Job>& jobs, std::vector<Job>* next);
