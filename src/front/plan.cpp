#include "front/plan.hpp"

#include "front/entries.hpp"
#include "front/names.hpp"

Expected<RewritePlan> plan_names(DiskImage* image, const NameChanges& changes)
{
    RewritePlan plan;
    Expected<Directory> walked = read_directory(image);
    if (!walked.ok()) return *walked.failure();
    plan.directory = std::move(*walked);
    plan.kind = image->kind;
    plan.before = directory_names(*image, plan.directory);
    RewriteRules rules = changes.rules;
    if (changes.imported != nullptr) {
        plan.names_refused =
            check_header_form(*changes.imported, image->listed.list.title_length > 0);
    }
    if (changes.imported != nullptr && changes.entries && !plan.names_refused) {
        EntriesImport imported;
        plan.names_refused =
            import_entries(image, plan.directory, *changes.imported, &imported);
        if (plan.names_refused) {
            rules = RewriteRules();
        } else {
            plan.directory = std::move(imported.directory);
            plan.before = std::move(imported.before);
            plan.imported_bytes = imported.differ;
        }
    } else if (changes.imported != nullptr) {
        if (!plan.names_refused) {
            plan.names_refused =
                check_name_count(*changes.imported, plan.directory.entries.size());
        }
        if (plan.names_refused) {
            rules = RewriteRules();
        } else {
            plan.imported_bytes = import_names(image, plan.directory, *changes.imported);
        }
    }
    plan.writes = rewrite_directory(image, plan.directory, rules);
    plan.after = directory_names(*image, plan.directory);
    for (std::size_t i = 0; i < plan.before.size(); ++i) {
        if (plan.before[i] != plan.after[i]) ++plan.names_changed;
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
