// A CMD FD image's partitions, each planned, listed or exported as its kind after the
// partition table, -partition choosing one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "front/art.hpp"
#include "front/collection.hpp"
#include "front/command_line.hpp"
#include "front/destination.hpp"
#include "front/c64_picture.hpp"
#include "front/entries.hpp"
#include "front/c64_screen.hpp"
#include "front/listing.hpp"
#include "front/lock_wait.hpp"
#include "front/name_text.hpp"
#include "front/names.hpp"
#include "front/output.hpp"
#include "front/plan.hpp"
#include "front/screens.hpp"
#include "front/texts.hpp"
#include "front/usage.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/header.hpp"
#include "image/image_file.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"
#include "platform/save.hpp"
#include "platform/signals.hpp"
#include "platform/source.hpp"
#include "platform/stream.hpp"
#include "front/run_parts.hpp"

namespace {

// The partition named by -partition, or (-1) all; false, with the error said, for a number the
// image's table has no walked or listed partition of.
bool partition_chosen(const RunSettings& settings, const ImageFile& file)
{
    if (settings.partition < 0) return true;
    for (const ImagePartition& partition : file.partitions) {
        if (static_cast<long>(partition.entry.number) == settings.partition) return true;
    }
    print_error_line(text_no_such_partition(*settings.source_path, settings.partition));
    return false;
}

bool partition_wanted(const RunSettings& settings, const ImagePartition& partition)
{
    return settings.partition < 0 ||
           static_cast<long>(partition.entry.number) == settings.partition;
}

// The changes for one partition's directory: the rules, and the names of its section of an
// imported text, where it has one.
NameChanges partition_changes(const NameChanges& changes, const Partition& entry)
{
    NameChanges made;
    made.rules = changes.rules;
    if (changes.imported == nullptr) return made;
    for (const PartitionNames& section : changes.imported->partitions) {
        if (section.number == entry.number) made.imported = &section.names;
    }
    return made;
}

// The lines of one walked directory, written as they are made, then a blank line.
void write_section(const DiskImage& image, const RewritePlan& plan, bool reverse_video)
{
    std::string text;
    for (std::size_t i = 0; i < listing_line_count(plan.directory); ++i) {
        render_line(listing_line(image, plan.directory, plan.before, i), reverse_video, &text);
        write_text_output(text);
        text.clear();
    }
    write_text_output("\n");
}

}  // namespace

// An imported text's partition sections, each naming a partition walked (and chosen), or none
// on an image of no partitions: the error line for the first that does not.
std::optional<std::string> sections_refused(const RunSettings& settings, const ImageFile& file,
                                            const NameChanges& changes)
{
    if (changes.imported == nullptr) return std::nullopt;
    for (const PartitionNames& section : changes.imported->partitions) {
        bool walked = false;
        for (const ImagePartition& partition : file.partitions) {
            walked = walked || (partition.entry.number == section.number &&
                                partition.entry.kind != nullptr &&
                                partition_wanted(settings, partition));
        }
        if (walked) continue;
        if (file.kind->cmd_sectors_per_track == 0) {
            TextError error;
            error.place = section.place;
            error.problem = TextProblem::unknown_line;
            return names_error(settings, error);
        }
        return text_no_such_partition(*settings.source_path, static_cast<long>(section.number));
    }
    return std::nullopt;
}

// A CMD FD image listed a section at a time: the partition table as the drive lists it (made
// already: image, plan), then each partition under a line naming it, its directory walked as
// its kind's; one the table gets wrong is warned about, and one not walked has no lines.
int list_partitions(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                    const DiskImage& image, const RewritePlan& plan)
{
    const std::string& path = *settings.source_path;
    const bool reverse_video = reverse_video_wanted(settings.color);
    if (!partition_chosen(settings, *file)) return STATUS_ERROR;
    if (const auto refused = sections_refused(settings, *file, changes)) {
        return report_error(*refused);
    }
    if (settings.partition < 0) {
        write_text_output(text_partition_table_listed(path) + "\n");
        write_section(image, plan, reverse_video);
    }
    for (ImagePartition& partition : file->partitions) {
        if (!partition_wanted(settings, partition)) continue;
        const Partition& entry = partition.entry;
        for (const std::string& line : partition_warnings(path, entry, text_set(settings))) {
            print_error_line(line);
        }
        write_text_output(
            text_partition_listed(path, renamed_partition(entry, plan), text_set(settings)) + "\n");
        if (entry.kind == nullptr) {
            write_text_output("\n");
            continue;
        }
        const std::string inner_path = partition_path(path, entry);
        DiskImage inner = readable_image(partition.image);
        Expected<RewritePlan> planned = plan_names(&inner, partition_changes(changes, entry));
        if (!planned.ok()) return report(member_failure(*planned.failure(), inner_path));
        if (planned->names_refused) {
            return report_error(names_error(settings, *planned->names_refused));
        }
        write_section(inner, *planned, reverse_video);
        if (planned->directory.stopped) {
            print_error_line(text_image_warning(
                path, partition_link_warning(entry, *inner.kind, *planned->directory.stopped)));
        }
    }
    return text_status(STATUS_OK);
}

// A CMD FD image planned: its partition table (the partitions' names), then each partition
// walked as its kind, its patches put where it lies; the plan of them all as progress_text
// counts it, with the patches of the whole file (*plan), the warnings and the walks that
// stopped, named (*stops). -partition limits it to that one partition's directory.
int plan_partitions(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
                    std::optional<RewritePlan>* plan, std::vector<std::string>* stops)
{
    const std::string& path = *settings.source_path;
    if (!partition_chosen(settings, *file)) return STATUS_ERROR;
    if (const auto refused = sections_refused(settings, *file, changes)) {
        return report_error(*refused);
    }
    if (const int status = make_plan(settings, file, changes, plan)) return status;
    if (settings.partition >= 0) {
        (*plan)->writes.clear();
        (*plan)->imported_bytes = 0;
        (*plan)->patches.clear();
    }
    if ((*plan)->directory.stopped) {
        stops->push_back(link_warning(*file->kind, *(*plan)->directory.stopped));
    }
    (*plan)->directory.stopped = Result();
    for (ImagePartition& partition : file->partitions) {
        if (!partition_wanted(settings, partition)) continue;
        for (const std::string& line : partition_warnings(path, partition.entry, text_set(settings))) {
            stops->push_back(line);
        }
        if (partition.entry.kind == nullptr) continue;
        const std::string inner_path = partition_path(path, partition.entry);
        std::optional<RewritePlan> planned;
        if (const int status =
                make_plan(settings, &partition.image, partition_changes(changes, partition.entry),
                          &planned, inner_path)) {
            return status;
        }
        if (planned->directory.stopped) {
            stops->push_back(text_image_warning(
                path, partition_link_warning(partition.entry, *planned->kind,
                                             *planned->directory.stopped)));
        }
        (*plan)->writes.insert((*plan)->writes.end(), planned->writes.begin(),
                               planned->writes.end());
        (*plan)->imported_bytes += planned->imported_bytes;
        for (FilePatch& patch : partition_patches(partition, planned->patches)) {
            (*plan)->patches.push_back(std::move(patch));
        }
    }
    std::sort((*plan)->patches.begin(), (*plan)->patches.end(),
              [](const FilePatch& a, const FilePatch& b) { return a.offset < b.offset; });
    return STATUS_OK;
}

// A CMD FD image's text: after the table's names (text, made already), each walked partition's
// section under its `partition <n> "NAME"` line; with -partition, that one's section alone.
int export_partitions(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                      const RewritePlan& table, std::string* text)
{
    const std::string& path = *settings.source_path;
    if (!partition_chosen(settings, *file)) return STATUS_ERROR;
    if (settings.partition >= 0) text->clear();
    for (ImagePartition& partition : file->partitions) {
        if (!partition_wanted(settings, partition)) continue;
        const Partition& entry = partition.entry;
        for (const std::string& line : partition_warnings(path, entry, text_set(settings))) {
            print_error_line(line);
        }
        if (entry.kind == nullptr) continue;
        const std::string inner_path = partition_path(path, entry);
        DiskImage inner = readable_image(partition.image);
        Expected<RewritePlan> planned = plan_names(&inner, partition_changes(changes, entry));
        if (!planned.ok()) return report(member_failure(*planned.failure(), inner_path));
        const Partition named = renamed_partition(entry, table);
        *text += partition_section_line(entry.number, named.name.data(), named.name.size(),
                                        text_set(settings)) +
                 "\n";
        *text += names_to_text(read_disk_names(inner), planned->after, text_set(settings));
        if (planned->directory.stopped) {
            print_error_line(text_image_warning(
                path, partition_link_warning(entry, *inner.kind, *planned->directory.stopped)));
        }
    }
    return STATUS_OK;
}
