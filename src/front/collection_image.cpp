// One image of a collection, on a worker thread: opened, walked (a zip archive's members, a
// CMD FD image's partitions each), its picture written and its save begun; it prints nothing.
#include "front/collection_work.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/catalogue.hpp"
#include "front/collection_picture.hpp"
#include "front/collection_search.hpp"
#include "front/destination.hpp"
#include "front/listing.hpp"
#include "front/names.hpp"
#include "front/plan.hpp"
#include "front/report.hpp"
#include "front/texts.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/image_file.hpp"
#include "image/image_reasons.hpp"
#include "platform/batch.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"

// ---- One image ------------------------------------------------------------------------------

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

namespace {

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
        const Partition named = renamed_partition(partition.entry, *whole);
        PartitionCatalogue row;
        row.number = named.number;
        row.type = named.type;
        row.name = named.name;
        if (context.settings->list && !context.settings->json) {
            job->listing += text_partition_listed(path, named, set) + "\n";
        }
        if (partition.entry.kind == nullptr) {
            if (context.settings->list && !context.settings->json) job->listing += "\n";
            if (job->catalogue) job->catalogue->partitions.push_back(std::move(row));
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

}  // namespace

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
