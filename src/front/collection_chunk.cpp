// A collection's chunks: the images of one worked on by the threads, their copies flushed and
// named together, one chunk made while the one before is saved, as many as the descriptors allow.
#include "front/collection_work.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "front/collection_search.hpp"
#include "front/destination.hpp"
#include "front/texts.hpp"
#include "image/image_file.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"
#include "platform/save.hpp"
#include "platform/signals.hpp"
#include "platform/source.hpp"

// ---- The chunks ---------------------------------------------------------------------------------

namespace {

// An image whose work threw: its copy in flight removed and its files closed, nothing of
// its walk kept. Nothing here allocates, so it cannot throw in its turn.
void abandon(Job* job)
{
    discard_copy(job->destination, &job->copy);
    job->saving = false;
    job->file = ImageFile{};
    job->folder = OpenFolder{};
    job->destination = Destination{};
    job->changes.clear();
    job->stopped = Result();
    job->warnings.clear();
    job->listing.clear();
    job->catalogue.reset();
    job->picture.clear();
    job->picture_path.clear();
    job->members.clear();
    job->outcome = Outcome::failed;
    job->done = true;
}

// An image whose save found no room while others were saved beside it: its copy removed and
// its files closed, as if never begun, for a smaller chunk to make again.
void leave_for_later(Job* job)
{
    discard_copy(job->destination, &job->copy);
    *job = Job{};
}

bool failed_for_room(const Job& job)
{
    return job.outcome == Outcome::failed && job.cause.failure && lacks_room(*job.cause.failure);
}

// Takes up to most of the chunk's images in turn, fewer when none is left, a signal is noted,
// an image found no room or another thread has thrown. The standard library throws when memory
// runs out (the tool throws nothing itself): that image fails alone; anything else is kept for
// the main thread to throw again once every worker has ended. In a chunk of more than one, an
// image whose save found no room is left for later, and in a chunk made ahead even alone.
void take_images(ChunkWork* work, std::size_t most)
{
    for (std::size_t taken = 0; taken < most; ++taken) {
        if (deferred_signal() != 0 || work->stopped || work->no_room) break;
        const std::size_t pick = work->next++;
        if (pick >= work->picked->size()) break;
        const std::size_t index = (*work->picked)[pick];
        work->current = work->first + index;
        Job* job = &(*work->jobs)[index];
        const Found& found = (*work->found)[(*work->queue)[work->first + index]];
        job->found = &found;
        try {
            work_image(found, *work->context, job);
            if (job->held) continue;
            if ((work->picked->size() > 1 || work->ahead) && failed_for_room(*job)) {
                leave_for_later(job);
                work->no_room = true;
                continue;
            }
        } catch (const std::bad_alloc&) {
            abandon(job);
            work->starved[pick] = 1;
        } catch (...) {
            abandon(job);
            const std::lock_guard<std::mutex> held(work->lock);
            if (!work->thrown) work->thrown = std::current_exception();
            work->stopped = true;
        }
        ++work->finished;
    }
}

void draw_chunk(ChunkWork* work, Progress* progress)
{
    progress->bar.draw(progress->done + progress->held + work->finished, progress->total,
                       (*work->found)[(*work->queue)[work->current]].path);
}

}  // namespace

// Step one begun: the workers start taking the images of the chunk in turn. A thread that
// cannot be started (no memory for its stack) leaves fewer to work; with none, the main
// thread works on the images itself when the chunk is finished.
void start_chunk(const Context& context, const std::vector<Found>& found,
                 const std::vector<std::size_t>& queue, std::size_t first,
                 std::vector<Job>* jobs, RunningChunk* chunk)
{
    chunk->context = context;
    chunk->context.batch = &chunk->batch;
    ChunkWork& work = chunk->work;
    work.context = &chunk->context;
    work.found = &found;
    work.queue = &queue;
    work.first = first;
    work.jobs = jobs;
    work.picked = &chunk->picked;
    work.starved.assign(chunk->picked.size(), 0);
    work.current = first + chunk->picked.front();
    const std::size_t wanted = std::min(usable_processors(), chunk->picked.size());
    work.running = wanted;
    const auto worker = [&work] {
        take_images(&work, SIZE_MAX);
        const std::lock_guard<std::mutex> held(work.lock);
        --work.running;
        work.ended.notify_one();
    };
    std::vector<std::thread>& threads = chunk->threads;
    try {
        threads.reserve(wanted);
        while (threads.size() < wanted) threads.emplace_back(worker);
    } catch (const std::exception&) {
        const std::lock_guard<std::mutex> held(work.lock);
        work.running -= wanted - threads.size();
    }
}

// Step one ended: the main thread draws the bar until every worker has ended (or works on the
// images itself where none could start). What is thrown is thrown again here once every worker
// has ended.
void finish_chunk(RunningChunk* chunk, Progress* progress)
{
    ChunkWork& work = chunk->work;
    const std::vector<std::size_t>& picked = chunk->picked;
    if (chunk->threads.empty()) {
        while (work.next < picked.size() && !work.stopped && !work.no_room &&
               deferred_signal() == 0) {
            draw_chunk(&work, progress);
            take_images(&work, 1);
        }
    }
    std::exception_ptr drawn;  // the main thread's own
    std::unique_lock<std::mutex> held(work.lock);
    for (;;) {
        if (!drawn) {
            try {
                draw_chunk(&work, progress);
            } catch (...) {
                drawn = std::current_exception();
                work.stopped = true;
            }
        }
        if (work.running == 0) break;
        work.ended.wait_for(held, BAR_INTERVAL);
    }
    held.unlock();
    for (std::thread& thread : chunk->threads) thread.join();
    chunk->threads.clear();
    if (drawn) std::rethrow_exception(drawn);
    if (work.thrown) std::rethrow_exception(work.thrown);
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (work.starved[i] != 0) {
            fail_job(&(*work.jobs)[picked[i]], Refusal::no_memory, text_image_no_memory());
        }
    }
}

// A chunk begun ahead whose turn did not come as planned (the chunk before it was not saved
// whole, or a signal came): its workers stopped and waited for, each of its images left as if
// never begun, its copies removed.
void drop_chunk(std::unique_ptr<RunningChunk>* chunk, std::vector<Job>* jobs)
{
    if (!*chunk) return;
    chunk->reset();
    for (Job& job : *jobs) leave_for_later(&job);
}

void discard_saves(std::vector<Job>* jobs)
{
    for (Job& job : *jobs) {
        if (!job.saving) continue;
        discard_copy(job.destination, &job.copy);
        job.saving = false;
        job.done = false;  // as if never begun: it stays as it was
    }
}

// Steps two to four: one flush for the chunk's new files, then each named in the order found,
// then their folders flushed. A noted signal stops the naming where it is. A flush of more than
// one copy that found no room leaves them all for later. False when the copies were not
// flushed (a signal came first, or the flush failed).
bool save_chunk(SaveBatch* batch, std::vector<Job>* jobs)
{
    std::vector<const NewFile*> copies;
    for (const Job& job : *jobs) {
        if (job.saving) copies.push_back(&job.copy);
    }
    if (copies.empty()) return true;
    if (deferred_signal() != 0) {
        discard_saves(jobs);
        return false;
    }
    if (const Result failed = batch_flush(batch, copies)) {
        if (copies.size() > 1 && lacks_room(*failed)) {
            for (Job& job : *jobs) {
                if (job.saving) leave_for_later(&job);
            }
            return false;
        }
        const std::string reason = text_batch_unflushed(*failed);
        for (Job& job : *jobs) {
            if (!job.saving) continue;
            discard_copy(job.destination, &job.copy);
            fail_job(&job, Refusal::not_flushed, reason);
        }
        return false;
    }
    std::vector<const Destination*> named;
    std::vector<Job*> named_jobs;
    // Held back over the names (let in every few): their handling waits for this step anyway.
    std::optional<NamesHeld> names_held;
    names_held.emplace();
    for (Job& job : *jobs) {
        if (!job.saving) continue;
        if (deferred_signal() != 0) break;
        release_before_replace(&job.file.source);
        // Still saving while it is named: out of memory meanwhile, its copy is discarded (a
        // copy that has the destination's name has no temporary one left to remove).
        const Result failed = name_flushed_copy(&job.destination, &job.copy);
        job.saving = false;
        if (failed) fail_job(&job, *failed);
        // An image named with a file left beside it fails for that, its folder flushed all
        // the same.
        if (!failed || named_all_the_same(*failed)) {
            named.push_back(&job.destination);
            named_jobs.push_back(&job);
        }
        job.file = ImageFile{};
        names_given(&*names_held);
    }
    names_held.reset();
    discard_saves(jobs);
    // A folder that could not be flushed fails every image named in it since its last flush:
    // those of this chunk.
    const std::vector<Result> flushed = flush_folders(named, batch);
    for (std::size_t i = 0; i < flushed.size(); ++i) {
        Job* job = named_jobs[i];
        if (flushed[i] && job->outcome != Outcome::failed) fail_job(job, *flushed[i]);
    }
    return true;
}

// Two hard links of one file wait for each other's lock: a chunk takes one of them, the
// next chunk the other.
bool one_per_file(const Found& found, std::set<std::pair<std::uint64_t, std::uint64_t>>* files)
{
    if (found.device == 0 && found.inode == 0) return true;
    return files->insert({found.device, found.inode}).second;
}

// held: the descriptors the run keeps open throughout (the folders given, -into's). Where the
// descriptors left hold two chunks, two are in flight (*two set): one saved while the next is
// made; otherwise one chunk takes them all.
std::size_t chunk_size(std::size_t held, bool* two)
{
    const std::size_t raised = raise_open_file_limit();
    const std::size_t limit = raised > held ? raised - held : 1;
    const std::size_t kept = std::min(DESCRIPTORS_KEPT, limit / 2);
    const std::size_t halves = (limit - kept) / (2 * DESCRIPTORS_PER_IMAGE);
    *two = halves > 0;
    if (*two) return std::min(halves, MOST_PER_CHUNK);
    return std::clamp((limit - kept) / DESCRIPTORS_PER_IMAGE, std::size_t{1}, MOST_PER_CHUNK);
}

// The first chunk of the next part of the queue (next, from first on), begun while the chunk
// just made is flushed and named, when that chunk leaves nothing of its own part to do: every
// image of its part done and some to save, nothing short of room, and none of the next
// chunk's images a file it holds locked. Its copies are flushed by a flush of their own,
// begun once they are all made. None with -picture, whose pictures are written as the images
// are made.
std::unique_ptr<RunningChunk> start_ahead(const Context& context, const std::vector<Found>& found,
                                          const std::vector<std::size_t>& queue,
                                          std::size_t first, std::size_t per_chunk,
                                          const RunningChunk& chunk,
                                          const std::vector<Job>& jobs, std::vector<Job>* next)
{
    if (context.settings->picture_path || first >= queue.size() || deferred_signal() != 0) {
        return nullptr;
    }
    const auto done = [](const Job& job) { return job.done; };
    const auto saving = [](const Job& job) { return job.saving; };
    if (!std::all_of(jobs.begin(), jobs.end(), done) ||
        !std::any_of(jobs.begin(), jobs.end(), saving)) {
        return nullptr;
    }
    next->clear();
    next->resize(std::min(per_chunk, queue.size() - first));
    auto ahead = std::make_unique<RunningChunk>();
    for (std::size_t i = 0; i < next->size(); ++i) {
        const Found& image = found[queue[first + i]];
        if (!one_per_file(image, &ahead->files)) continue;
        if (chunk.files.count({image.device, image.inode}) != 0) {
            next->clear();
            return nullptr;
        }
        ahead->picked.push_back(i);
    }
    ahead->work.ahead = true;
    start_chunk(context, found, queue, first, next, ahead.get());
    return ahead;
}
