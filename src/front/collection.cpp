#include "front/collection.hpp"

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

// ---- One image ------------------------------------------------------------------------------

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

void fail_job(Job* job, const ImageCause& cause, const std::string& reason)
{
    job->outcome = Outcome::failed;
    job->error = reason;
    job->cause = cause;
    job->saving = false;
}

void fail_job(Job* job, const Failure& failure)
{
    fail_job(job, {failure, Refusal::none}, image_failure_reason(failure));
}

void fail_job(Job* job, Refusal refusal, const std::string& reason)
{
    fail_job(job, {Result(), refusal}, reason);
}

// The names' changes and the walk's end, as a worker keeps them for the main thread.
void record_plan(const RewritePlan& plan, Job* job)
{
    job->changes.clear();
    for (std::size_t i = 0; i < plan.before.size() && i < plan.after.size(); ++i) {
        if (plan.before[i] != plan.after[i]) {
            job->changes.push_back({i, plan.before[i], plan.after[i]});
        }
    }
    job->stopped = plan.directory.stopped;
    job->outcome = job->changes.empty() ? Outcome::unchanged : Outcome::changed;
}

// One image's walk: what the rules do to it, and with -list its listing (with -json, its
// catalogue), kept in job.
Expected<RewritePlan> plan_one(const Context& context, const ImageFile& file, Job* job)
{
    DiskImage image = readable_image(file);
    NameChanges changes;
    changes.rules = context.settings->rules;
    Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    if (!plan.ok()) return plan;
    record_plan(*plan, job);
    if (context.settings->list && context.settings->json) {
        job->catalogue = read_catalogue(image, *plan);
    } else if (context.settings->list) {
        job->listing.clear();
        for (std::size_t i = 0; i < listing_line_count(plan->directory); ++i) {
            render_line(listing_line(image, plan->directory, plan->before, i),
                        context.reverse_video, &job->listing);
        }
    }
    if (context.settings->picture_path) {
        job->picture = draw_collection_picture(*context.settings, image, *plan);
    }
    return plan;
}

// A failure of a member's image, which names no file, named by the member.
Failure member_failure(Failure failure, const std::string& path)
{
    if (failure.path.empty()) failure.path = path;
    return failure;
}

// Each image member of a zip archive walked, its patches kept with it for the archive's save:
// the archive changes when one of them does. The plan returned carries no patches of its own,
// and the first member's refusal to be rewritten.
Expected<RewritePlan> plan_members(const Context& context, Job* job)
{
    job->members.clear();
    std::optional<RewritePlan> whole;
    for (ImageMember& member : job->file.members) {
        Job result;
        result.found = job->found;
        result.member_path = job->found->path + ":" + member.name;
        result.kind = member.image.kind;
        result.done = true;
        Expected<RewritePlan> plan = plan_one(context, member.image, &result);
        if (!plan.ok()) return member_failure(*plan.failure(), result.member_path);
        member.patches = plan->patches;
        if (!whole) {
            whole = std::move(*plan);
            whole->patches.clear();
            whole->unwritable = Result();
        }
        if (plan->unwritable && !whole->unwritable) {
            whole->unwritable = member_failure(*plan->unwritable, result.member_path);
        }
        job->members.push_back(std::move(result));
    }
    const bool changed = std::any_of(job->members.begin(), job->members.end(),
                                     [](const Job& m) { return m.outcome == Outcome::changed; });
    job->outcome = changed ? Outcome::changed : Outcome::unchanged;
    job->changes.clear();
    job->stopped = Result();
    return std::move(*whole);
}

// A CMD FD image walked: its partition table, then each partition walked as its kind, its
// patches put where it lies; with -list the listing a section each, as a single run lists it.
// The names' changes count those of every partition after the table's, in that order.
Expected<RewritePlan> plan_partitions(const Context& context, Job* job)
{
    Expected<RewritePlan> whole = plan_one(context, job->file, job);
    if (!whole.ok()) return whole;
    const CharacterSet set = context.settings->lower_case ? CharacterSet::lower
                                                          : CharacterSet::upper;
    const std::string& path = job->found->path;
    if (context.settings->list && !context.settings->json) {
        job->listing = text_partition_table_listed(path) + "\n" + job->listing + "\n";
    }
    std::size_t first = whole->before.size();
    job->warnings.clear();
    for (ImagePartition& partition : job->file.partitions) {
        for (const std::string& line : partition_warnings("", partition.entry, set)) {
            job->warnings.push_back(line);
        }
        if (context.settings->list && !context.settings->json) {
            Partition named = partition.entry;
            if (named.listed < whole->after.size()) named.name = whole->after[named.listed];
            job->listing += text_partition_listed(path, named, set) + "\n";
        }
        if (partition.entry.kind == nullptr) {
            if (context.settings->list && !context.settings->json) job->listing += "\n";
            if (job->catalogue) {
                PartitionCatalogue row;
                row.number = partition.entry.number;
                row.type = partition.entry.type;
                row.name = partition.entry.name;
                if (partition.entry.listed < whole->after.size()) {
                    row.name = whole->after[partition.entry.listed];
                }
                job->catalogue->partitions.push_back(std::move(row));
            }
            continue;
        }
        Job inner;
        inner.found = job->found;
        Expected<RewritePlan> plan = plan_one(context, partition.image, &inner);
        const std::string inner_path = partition_path(path, partition.entry);
        if (!plan.ok()) return member_failure(*plan.failure(), inner_path);
        if (plan->unwritable && !whole->unwritable) {
            whole->unwritable = member_failure(*plan->unwritable, inner_path);
        }
        for (NameChange change : inner.changes) {
            change.index += first;
            job->changes.push_back(change);
        }
        first += plan->before.size();
        if (context.settings->list && !context.settings->json) {
            job->listing += inner.listing + "\n";
        }
        if (inner.stopped) {
            job->warnings.push_back(
                partition_link_warning(partition.entry, *partition.entry.kind, *inner.stopped));
        }
        if (job->catalogue && inner.catalogue) {
            PartitionCatalogue row;
            row.number = partition.entry.number;
            row.type = partition.entry.type;
            row.name = partition.entry.name;
            if (partition.entry.listed < whole->after.size()) {
                row.name = whole->after[partition.entry.listed];
            }
            row.walked = true;
            row.catalogue = std::move(*inner.catalogue);
            job->catalogue->partitions.push_back(std::move(row));
        }
        for (FilePatch& patch : partition_patches(partition, plan->patches)) {
            whole->patches.push_back(std::move(patch));
        }
    }
    std::sort(whole->patches.begin(), whole->patches.end(),
              [](const FilePatch& a, const FilePatch& b) { return a.offset < b.offset; });
    // The report's blank line after the image ends its last section.
    if (job->listing.size() >= 2 && job->listing.compare(job->listing.size() - 2, 2, "\n\n") == 0) {
        job->listing.pop_back();
    }
    job->outcome = job->changes.empty() ? Outcome::unchanged : Outcome::changed;
    return whole;
}

// The image's one walk: what the rules do to it, and with -list its listing (with -json, its
// catalogue); a zip archive's members each walked.
Expected<RewritePlan> plan_image(const Context& context, Job* job)
{
    if (!job->file.members.empty()) return plan_members(context, job);
    if (!job->file.partitions.empty()) return plan_partitions(context, job);
    return plan_one(context, job->file, job);
}

// With -picture, the image's picture written once it is walked, before the image itself: one
// that fails fails its image, which is then not written. A zip archive's picture is its one
// image's. False when the job failed.
bool save_picture(const Context& context, Job* job)
{
    const RunSettings& settings = *context.settings;
    if (!settings.picture_path) return true;
    Job* drawn = job;
    if (!job->members.empty()) {
        if (job->members.size() > 1) {
            fail_job(job, Refusal::picture_of_several,
                     text_collection_picture_of_several(job->members.size()));
            return false;
        }
        drawn = &job->members.front();
    }
    bool taken = false;
    bool exists = false;
    const std::string path = collection_picture_path(settings, job->found->below);
    const Result failed =
        write_collection_picture(settings, context.pictures, job->found->below, job->found,
                                 drawn->picture, &taken, &exists);
    drawn->picture.clear();
    if (failed) {
        fail_job(job, *failed);
        return false;
    }
    if (taken) {
        fail_job(job, Refusal::output_taken, text_output_taken(path));
        return false;
    }
    if (exists) {
        fail_job(job, Refusal::picture_exists, text_output_exists(path));
        return false;
    }
    job->picture_path = path;
    drawn->picture_path = path;
    return true;
}

// -into's folder, made and opened by the first image that needs it; until it opens, each image
// that needs it tries again, and fails as it would alone.
Result open_into(const Context& context, const OpenFolder** into)
{
    IntoFolder& folder = *context.into;
    const std::lock_guard<std::mutex> held(folder.lock);
    if (!folder.opened) {
        const std::string& path = *context.settings->into;
        if (const Result failed = make_folders(path)) return failed;
        if (const Result failed = open_root_folder(path, Step::create_destination, &folder.open)) {
            return failed;
        }
        folder.opened = true;
    }
    *into = &folder.open;
    return std::nullopt;
}

// The output of an image below -into's folder: each folder on its way made and opened from the
// one above, never through a link, and its name there looked at unfollowed.
Result check_output(const Context& context, const Found& found, Destination* destination)
{
    const OpenFolder* into = nullptr;
    if (const Result failed = open_into(context, &into)) return failed;
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= found.below.size();) {
        std::size_t end = found.below.find('/', start);
        if (end == std::string::npos) end = found.below.size();
        if (end > start) names.push_back(found.below.substr(start, end - start));
        start = end + 1;
    }
    if (names.empty()) {
        return reason_failure(Step::create_destination, found.output, Reason::is_folder);
    }
    OpenFolder folder;
    if (const Result failed = open_folder_again(*into, &folder)) return failed;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        OpenFolder inside;
        int error = 0;
        if (const Result failed = make_folder_below(folder, names[i], &inside, &error)) {
            return failed;
        }
        // Something else than a folder is in the way: the save fails as a missing folder's.
        if (error != 0) return system_failure(Step::create_destination, found.output, error);
        folder = std::move(inside);
    }
    return check_destination_in(std::move(folder), names.back(), found.output, destination);
}

// The new image, made beside its destination and complete but for its name, which the chunk
// gives it once flushed. With -into the image is walked here, once its destination is known
// to take it.
void start_save(const Context& context, Job* job, const RewritePlan* planned)
{
    const RunSettings& settings = *context.settings;
    const std::string& dest = settings.in_place ? job->found->path : job->found->output;
    Destination& destination = job->destination;
    Result checked;
    if (settings.into) {
        checked = check_output(context, *job->found, &destination);
    } else if (job->folder.handle.is_open()) {
        checked = check_destination_in(std::move(job->folder), job->found->name, dest,
                                       &destination);
        // In place, a link under the image's name came there since it was opened.
        if (checked && checked->reason == Reason::link_in_destination) {
            job->outcome = Outcome::skipped;
            job->skipped = SkipReason::changed_since_found;
            job->changes.clear();
            job->saving = false;
            return;
        }
    } else {
        checked = check_destination(dest, &destination);
    }
    if (checked) return fail_job(job, *checked);
    if (settings.into && destination.presence != PathPresence::absent && !settings.yes) {
        return fail_job(job, Refusal::output_exists, text_output_exists(dest));
    }
    if (destination.presence != PathPresence::absent && !destination.regular) {
        const Reason reason =
            destination.presence == PathPresence::folder ? Reason::is_folder : Reason::not_regular;
        return fail_job(job, reason_failure(Step::create_destination, dest, reason));
    }
    if (const Result failed = batch_note_destination(context.batch, destination)) {
        return fail_job(job, *failed);
    }
    std::optional<RewritePlan> own;
    if (planned == nullptr) {
        Expected<RewritePlan> plan = plan_image(context, job);
        if (!plan.ok()) return fail_job(job, *plan.failure());
        own = std::move(*plan);
        planned = &*own;
    }
    if (planned->unwritable) return fail_job(job, *planned->unwritable);
    // Walked here, it is drawn here; one walked before was drawn then.
    if (own && !save_picture(context, job)) return;
    if (const Result failed =
            make_new_image(&job->file, planned->patches, destination, nullptr, &job->copy)) {
        return fail_job(job, *failed);
    }
    // An unchanged image copied into the folder is the same file as before, as cp -p makes it.
    if (job->outcome == Outcome::unchanged) keep_source_times(job->copy, job->file.source);
    // It removes the copy itself when it fails.
    if (const Result unfinished = finish_copy(destination, &job->copy)) {
        return fail_job(job, *unfinished);
    }
    // Written back while the others are still being made, the chunk's flush waits for less.
    batch_note_copy(context.batch, job->copy);
    job->saving = true;
}

// An image named on the command line by its path, links followed; one found in a folder from
// that folder, reached again, and under its name there, never followed. The folder is kept for
// the image's destination in place.
Result open_found(const Found& found, const Context& context, Job* job)
{
    if (found.folder == NO_FOLDER) return open_image_file(found.path, &job->file);
    if (const Result failed = reach_folder(*context.folders, found.folder, &job->folder)) {
        return failed;
    }
    const Result failed = open_image_file_in(job->folder, found.name, found.path, &job->file);
    if (failed || !context.settings->in_place) job->folder = OpenFolder{};
    return failed;
}

// A worker's whole part of an image; it prints nothing.
void work_image(const Found& found, const Context& context, Job* job)
{
    job->found = &found;
    const RunSettings& settings = *context.settings;
    if (found.skipped) {
        job->outcome = Outcome::skipped;
    } else if (found.failure) {
        fail_job(job, *found.failure);
    } else if (found.output_taken) {
        fail_job(job, Refusal::output_taken, text_output_taken(found.output));
    } else if (const Result failed = open_found(found, context, job)) {
        if (failed->reason == Reason::locked) {
            job->held = true;
        } else if (found.folder != NO_FOLDER && failed->reason == Reason::not_regular) {
            job->outcome = Outcome::skipped;
            job->skipped = SkipReason::changed_since_found;
        } else if (found.folder != NO_FOLDER && (failed->reason == ImageReason::zip_no_image ||
                                                 failed->reason == ImageReason::zip_damaged)) {
            job->passed_over = true;
        } else {
            fail_job(job, *failed);
        }
    } else if (settings.into) {
        // Unchanged or not, the image goes into the folder.
        job->kind = job->file.kind;
        start_save(context, job, nullptr);
    } else {
        job->kind = job->file.kind;
        // In place, an image that would not change is not written at all.
        Expected<RewritePlan> plan = plan_image(context, job);
        Result failed = plan.failure();
        if (!failed) failed = check_source_unchanged(job->file.source);
        if (failed) {
            fail_job(job, *failed);
        } else if (!save_picture(context, job)) {
            // failed for its picture
        } else if (settings.in_place && job->outcome == Outcome::changed) {
            start_save(context, job, &*plan);
        }
    }
    if (!job->saving) job->file = ImageFile{};
    job->folder = OpenFolder{};
    job->done = true;
}

// ---- What is shown ---------------------------------------------------------------------------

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

// ---- The chunks ---------------------------------------------------------------------------------

struct Progress {
    ProgressBar bar;
    std::size_t done = 0;  // images printed
    std::size_t held = 0;  // images done, waiting for one before them to be printed
    std::size_t total = 0;
    CollectionCounts counts;
    // While only images another run holds are left: the waiting line, drawn in the bar's place.
    std::optional<LockWait> waiting;
};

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
