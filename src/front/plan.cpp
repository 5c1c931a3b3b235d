#include "front/plan.hpp"

#include <cstring>

#include "front/entries.hpp"
#include "front/names.hpp"
#include "image/header.hpp"

namespace {

// The text the art stands for: its rows as names, or as lines adding DEL entries among the
// entries' own lines, which keep them as they are.
NamesText art_names_text(const ArtNames& art, const std::vector<NameBytes>& before,
                         bool entries, std::size_t at)
{
    NamesText text;
    if (!entries) {
        text.names = art.names;
        for (std::size_t i = art.names.size(); i < before.size(); ++i) {
            text.names.push_back(before[i]);
        }
        for (std::size_t i = 0; i < text.names.size(); ++i) {
            EntryLine line;
            line.name = text.names[i];
            line.place = {i + 1, 1};
            line.name_place = line.place;
            text.lines.push_back(line);
            text.name_places.push_back(line.place);
        }
        text.end = {text.names.size() + 1, 1};
        return text;
    }
    const std::size_t first = at < before.size() ? at : before.size();
    for (std::size_t i = 0; i <= before.size(); ++i) {
        if (i == first) {
            // A new line's place is its row of the art, from 1, for the refusal to name.
            for (std::size_t r = 0; r < art.names.size(); ++r) {
                EntryLine line;
                line.action = LineAction::add;
                line.name = art.names[r];
                line.place = {r + 1, 1};
                line.name_place = line.place;
                text.lines.push_back(line);
            }
        }
        if (i == before.size()) break;
        EntryLine line;
        line.name = before[i];
        line.place = {text.lines.size() + 1, 1};
        line.name_place = line.place;
        text.names.push_back(before[i]);
        text.name_places.push_back(line.place);
        text.lines.push_back(line);
    }
    text.end = {text.lines.size() + 1, 1};
    return text;
}

}  // namespace

Expected<RewritePlan> plan_names(DiskImage* image, const NameChanges& changes)
{
    RewritePlan plan;
    Expected<Directory> walked = read_directory(image);
    if (!walked.ok()) return *walked.failure();
    plan.directory = std::move(*walked);
    plan.kind = image->kind;
    plan.before = directory_names(*image, plan.directory);
    RewriteRules rules = changes.rules;
    const NamesText* text = changes.imported;
    NamesText art_text;
    if (changes.art != nullptr) {
        art_text = art_names_text(*changes.art, plan.before, changes.entries, changes.art_at);
        text = &art_text;
    }
    if (text != nullptr) {
        plan.names_refused =
            check_header_form(*text, image->listed.list.title_length > 0);
    }
    if (text != nullptr && !plan.names_refused) {
        plan.names_refused = check_sections(*text, text_sections(*image, plan.directory));
    }
    // The entry lines move entries between the slots of one chain; a directory of several
    // sections keeps its entries where they are.
    if (text != nullptr && changes.entries && !plan.names_refused &&
        !plan.directory.sections.empty()) {
        TextError error;
        error.place = {1, 1};
        error.problem = TextProblem::entries_in_sections;
        plan.names_refused = error;
        rules = RewriteRules();
    }
    if (text != nullptr && changes.entries && !plan.names_refused) {
        EntriesImport imported;
        plan.names_refused =
            import_entries(image, plan.directory, *text, &imported);
        if (plan.names_refused) {
            rules = RewriteRules();
        } else {
            plan.directory = std::move(imported.directory);
            plan.before = std::move(imported.before);
            plan.imported_bytes = imported.differ;
        }
    } else if (text != nullptr) {
        if (!plan.names_refused) {
            plan.names_refused =
                check_name_count(*text, plan.directory.entries.size());
        }
        if (plan.names_refused) {
            rules = RewriteRules();
        } else {
            plan.imported_bytes = import_names(image, plan.directory, *text);
        }
    }
    plan.writes = rewrite_directory(image, plan.directory, rules);
    plan.after = directory_names(*image, plan.directory);
    for (std::size_t i = 0; i < plan.before.size(); ++i) {
        if (plan.before[i] != plan.after[i]) ++plan.names_changed;
    }
    // A section's header name counts as any name.
    for (const DirectorySection& section : plan.directory.sections) {
        const std::size_t at = section.header_offset + image->kind->disk_name_offset;
        const std::uint8_t* now = loaded_sector(*image, at / SECTOR_SIZE) + at % SECTOR_SIZE;
        if (std::memcmp(now, section.header_name.data(), NAME_LENGTH) != 0) ++plan.names_changed;
    }
    return plan;
}

Expected<RewritePlan> plan_rewrite(DiskImage* image, const NameChanges& changes)
{
    Expected<RewritePlan> plan = plan_names(image, changes);
    if (!plan.ok()) return plan;
    plan->unwritable = encode_changes(image);
    if (!plan->unwritable) plan->patches = file_patches(*image);
    return plan;
}

std::string planned_names_text(const DiskImage& image, const RewritePlan& plan, CharacterSet set,
                               bool entries)
{
    const std::vector<TextSection> sections = text_sections(image, plan.directory);
    if (!entries) return names_to_text(read_disk_names(image), plan.after, set, sections);
    return entries_to_text(read_disk_names(image), plan.after,
                           entry_fields(image, plan.directory), image.kind->partition_type, set,
                           sections);
}

Partition renamed_partition(const Partition& entry, const RewritePlan& table)
{
    Partition made = entry;
    if (entry.listed < table.after.size()) made.name = table.after[entry.listed];
    return made;
}
