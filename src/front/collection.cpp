#include "front/collection.hpp"

#include "front/collection_work.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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

#include "front/catalogue.hpp"
#include "front/collection_picture.hpp"
#include "front/collection_search.hpp"
#include "front/destination.hpp"
#include "front/listing.hpp"
#include "front/lock_wait.hpp"
#include "front/names.hpp"
#include "front/output.hpp"
#include "front/plan.hpp"
#include "front/report.hpp"
#include "front/texts.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/image_file.hpp"
#include "image/image_reasons.hpp"
#include "platform/batch.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"
#include "platform/save.hpp"
#include "platform/signals.hpp"
#include "platform/source.hpp"

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;

// ---- What is shown ---------------------------------------------------------------------------

// What a report takes of a job.
ImageReport image_report(const Job& job)
{
    ImageReport image;
    image.path = job.member_path.empty() ? job.found->path : job.member_path;
    image.output = job.found->output;
    image.skipped = job.skipped ? job.skipped : job.found->skipped;
    image.outcome = job.outcome;
    image.kind = job.kind;
    image.changes = job.changes;
    image.stopped = job.stopped;
    image.warnings = job.warnings;
    image.error = job.error;
    image.cause = job.cause;
    image.listing = job.listing;
    image.catalogue = job.catalogue;
    image.picture = job.picture_path;
    return image;
}

void count(const Job& job, CollectionCounts* counts)
{
    switch (job.outcome) {
    case Outcome::changed:
        ++counts->changed;
        break;
    case Outcome::unchanged:
        ++counts->unchanged;
        break;
    case Outcome::skipped:
        ++counts->skipped;
        break;
    case Outcome::failed:
        ++counts->failed;
        break;
    }
}

// A job's lines: its own, or each image member's of a zip archive whose work succeeded, or
// none for a file passed over; the found count follows what the archive held.
void report_job(const CollectionReport& report, const RunSettings& settings, const Job& job,
                CollectionCounts* counts)
{
    if (job.passed_over) {
        ++counts->passed_over;
        if (counts->found > 0) --counts->found;
        return;
    }
    if (job.members.empty() || job.outcome == Outcome::failed ||
        job.outcome == Outcome::skipped) {
        report.image(settings, image_report(job));
        count(job, counts);
        return;
    }
    counts->found += job.members.size() - 1;
    for (const Job& member : job.members) {
        report.image(settings, image_report(member));
        count(member, counts);
    }
}

void refuse_present_outputs(const RunSettings& settings, const CollectionReport& report,
                            const std::vector<Found>& found,
                            const std::vector<std::size_t>& present, CollectionCounts* counts)
{
    std::vector<ImageReport> images;
    for (const std::size_t i : present) {
        ImageReport image;
        image.path = found[i].path;
        image.output = found[i].output;
        image.error = text_output_exists(found[i].output);
        image.cause.refusal = Refusal::output_exists;
        images.push_back(std::move(image));
    }
    counts->failed = images.size();
    report.refused(settings, images, *counts);
}

// The images of the queue in chunks, their lines printed in the queue's order; those another
// run holds are put in held instead, untouched, for a later turn. Every image is named and
// every lock let go on return. With two in flight, the queue's parts alternate between spans[0]
// and spans[1]: the next part's first chunk is made while the chunk before is saved.
void work_queue(const Context& context, const CollectionReport& report,
                const std::vector<Found>& found, const std::vector<std::size_t>& queue,
                std::size_t most, bool two, std::vector<Job>* spans, Progress* progress,
                std::vector<std::size_t>* held)
{
    const RunSettings& settings = *context.settings;
    std::size_t per_chunk = most;
    std::unique_ptr<RunningChunk> ahead;  // begun on spans[side] while the last was saved
    std::size_t side = 0;
    for (std::size_t first = 0; first < queue.size() && deferred_signal() == 0;
         first += spans[side].size(), side = two ? 1 - side : side) {
        std::vector<Job>& jobs = spans[side];
        if (!ahead) {
            jobs.clear();
            jobs.resize(std::min(per_chunk, queue.size() - first));
        }
        std::size_t printed = 0;
        while (printed < jobs.size() && deferred_signal() == 0) {
            std::unique_ptr<RunningChunk> chunk = std::move(ahead);
            if (!chunk) {
                // A chunk is the next images not yet done; those left for later come first.
                chunk = std::make_unique<RunningChunk>();
                for (std::size_t i = printed;
                     i < jobs.size() && chunk->picked.size() < per_chunk; ++i) {
                    if (!jobs[i].done && one_per_file(found[queue[first + i]], &chunk->files)) {
                        chunk->picked.push_back(i);
                    }
                }
                start_chunk(context, found, queue, first, &jobs, chunk.get());
            }
            finish_chunk(chunk.get(), progress);
            const std::vector<std::size_t>& picked = chunk->picked;
            const auto not_done = [&jobs](std::size_t i) { return !jobs[i].done; };
            // The next chunk, twice as big as after a chunk saved whole, is begun at once; if
            // this one is not saved whole after all, it is dropped and begun again in its turn.
            if (two) {
                ahead = start_ahead(context, found, queue, first + jobs.size(),
                                    std::min(most, per_chunk * 2), *chunk, jobs,
                                    &spans[1 - side]);
            }
            const bool saved = save_chunk(&chunk->batch, &jobs);
            // A file system out of room takes half as many at once, down to one image;
            // one that had room, twice as many again.
            const bool short_of_room = std::any_of(picked.begin(), picked.end(), not_done);
            per_chunk = short_of_room ? std::max<std::size_t>(1, picked.size() / 2)
                                      : std::min(most, per_chunk * 2);
            if (!saved || short_of_room || deferred_signal() != 0) {
                drop_chunk(&ahead, &spans[1 - side]);
            }
            chunk.reset();
            // The lines in the queue's order: a line waits for those before it, and after a
            // signal an image never done has none.
            progress->bar.clear();
            for (; printed < jobs.size(); ++printed) {
                const Job& job = jobs[printed];
                if (!job.done) {
                    if (deferred_signal() == 0) break;
                    continue;
                }
                if (job.held) {
                    held->push_back(queue[first + printed]);
                    continue;
                }
                if (progress->waiting) hide_lock_wait(&*progress->waiting);
                report_job(report, settings, job, &progress->counts);
                ++progress->done;
            }
            progress->held = 0;
            for (std::size_t i = printed; i < jobs.size(); ++i) {
                if (jobs[i].done && !jobs[i].held) ++progress->held;
            }
        }
    }
    // Begun on the part the loop had moved on to when a signal ended it.
    drop_chunk(&ahead, &spans[side]);
    spans[0].clear();
    spans[1].clear();
}

// The images another run still held when the time was up: each fails, left as it is.
void report_still_held(const CollectionReport& report, const RunSettings& settings,
                       const std::vector<Found>& found, const std::vector<std::size_t>& held,
                       Progress* progress)
{
    for (const std::size_t index : held) {
        Job job;
        job.found = &found[index];
        Failure locked = reason_failure(Step::read_source, found[index].path, Reason::locked);
        locked.number = static_cast<std::uintmax_t>(settings.lock_timeout);
        fail_job(&job, locked);
        report.image(settings, image_report(job));
        count(job, &progress->counts);
        ++progress->done;
    }
}

// The wait over: its line cleared, and the bar, which it stood in for, drawn again.
void end_waiting(Progress* progress, bool bar_enabled)
{
    if (!progress->waiting) return;
    end_lock_wait(&*progress->waiting);
    progress->waiting.reset();
    progress->bar.enabled = bar_enabled;
}

// Works through every image found; those another run holds go round again after the others,
// at once while some come free, and otherwise after a pause, with no lock held, until the
// time is up.
void work_all(const Context& context, const CollectionReport& report,
              const std::vector<Found>& found, std::size_t most, bool two, std::vector<Job>* spans,
              Progress* progress)
{
    const RunSettings& settings = *context.settings;
    const bool bar_enabled = progress->bar.enabled;
    std::vector<std::size_t> queue(found.size());
    for (std::size_t i = 0; i < queue.size(); ++i) queue[i] = i;
    while (!queue.empty() && deferred_signal() == 0) {
        std::vector<std::size_t> held;
        work_queue(context, report, found, queue, most, two, spans, progress, &held);
        if (held.empty() || deferred_signal() != 0) break;
        if (held.size() < queue.size()) {
            // Some came free: the wait, if any, starts again for the rest.
            end_waiting(progress, bar_enabled);
        } else {
            if (!progress->waiting) {
                progress->bar.clear();
                progress->bar.enabled = false;
                progress->waiting =
                    begin_lock_wait(found[held.front()].path, settings.lock_timeout);
            }
            if (!pause_for_lock(&*progress->waiting)) {
                end_waiting(progress, bar_enabled);
                if (deferred_signal() == 0) {
                    report_still_held(report, settings, found, held, progress);
                }
                break;
            }
        }
        queue = std::move(held);
    }
    end_waiting(progress, bar_enabled);
}


}  // namespace

int run_collection(const RunSettings& settings)
{
    // Its threads make many temporary files at once: a signal is met between the steps.
    defer_ending_signals();
    const bool writes = settings.in_place || settings.into.has_value();
    // Where the product is the images, a reader of the text that has gone costs only the text.
    if (writes) ignore_lost_output_reader();
    // Made while there is memory for it: out of memory, the run ends with it.
    const std::string no_memory = text_no_memory();

    const CollectionReport& report = collection_report(settings);
    Context context;
    context.settings = &settings;
    context.reverse_video = !settings.json && reverse_video_wanted(settings.color);
    Progress progress;
    progress.bar.enabled = stderr_is_terminal();

    // The images of a part of a queue, until each is printed; two parts with two chunks in flight.
    std::vector<Job> spans[2];
    try {
        std::vector<FoundFolder> folders;  // the roots held open until the run ends
        const std::vector<Found> found =
            find_images(settings, &folders, &progress.counts.passed_over);
        context.folders = &folders;
        IntoFolder into;
        context.into = &into;
        PictureFolder pictures;
        if (settings.picture_path) {
            for (const Found& image : found) claim_collection_picture(&pictures, image.below, &image);
        }
        context.pictures = &pictures;
        progress.total = found.size();
        progress.counts.found = found.size();
        progress.counts.dry_run = settings.dry_run;
        if (settings.into && !settings.yes) {
            // Refused at once, before anything is written, rather than image by image.
            const std::vector<std::size_t> present = outputs_present(*settings.into, found);
            if (!present.empty()) {
                refuse_present_outputs(settings, report, found, present, &progress.counts);
                const Result lost = flush_text_output();
                if (const int sig = deferred_signal()) end_by_deferred_signal(sig);
                if (lost) print_error_line(failure_text(*lost));
                return STATUS_ERROR;
            }
        }
        const std::size_t roots = static_cast<std::size_t>(
            std::count_if(folders.begin(), folders.end(),
                          [](const FoundFolder& folder) { return folder.open.handle.is_open(); }));
        const std::size_t kept_open =
            roots + (settings.into ? 1 : 0) + (settings.picture_path ? 1 : 0);
        bool two = false;
        const std::size_t most = chunk_size(kept_open, &two);
        // The standard three, those kept open, and those of the most images in flight.
        const std::size_t in_flight = (two ? 2 : 1) * most;
        reserve_descriptors(3 + kept_open +
                            std::min(in_flight, found.size()) * DESCRIPTORS_PER_IMAGE);
        work_all(context, report, found, most, two, spans, &progress);
        progress.bar.clear();
        // A signal that came once every image was done cut nothing short.
        if (progress.done < found.size()) progress.counts.interrupted = deferred_signal();
        report.summary(settings, progress.counts);
    } catch (const std::bad_alloc&) {
        // Memory ran out where no one image is to blame (finding the images, naming the
        // saves, the report): the copies in flight go, as a signal's handling removes them.
        discard_saves(&spans[0]);
        discard_saves(&spans[1]);
        progress.bar.clear();
        print_error_line(no_memory);
        if (const int sig = deferred_signal()) end_by_deferred_signal(sig);
        return STATUS_ERROR;
    } catch (...) {
        discard_saves(&spans[0]);
        discard_saves(&spans[1]);
        throw;
    }
    const Result lost = flush_text_output();
    if (const int sig = deferred_signal()) end_by_deferred_signal(sig);
    if (lost) {
        print_error_line(failure_text(*lost));
        return STATUS_ERROR;
    }
    return progress.counts.failed > 0 ? STATUS_ERROR : STATUS_OK;
}
