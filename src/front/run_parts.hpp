// What the parts of one invocation share (run.cpp, run_source.cpp, run_outputs.cpp,
// run_partitions.cpp): the exit statuses, the error lines and the steps each part calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "front/art.hpp"
#include "front/command_line.hpp"
#include "front/name_text.hpp"
#include "front/plan.hpp"
#include "image/disk_image.hpp"
#include "image/image_file.hpp"

constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_DECLINED = 5;

constexpr int STANDARD_OUTPUT = 1;  // its descriptor, as own_descriptor names it

// run.cpp
int report(const Failure& failure);
int text_status(int status);
void warn_if_stopped(const ImageKind& kind, const Result& stopped);
int report_error(const std::string& line);
CharacterSet text_set(const RunSettings& settings);
bool is_standard_stream(const std::string& path);
int make_plan(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
              std::optional<RewritePlan>* plan, const std::string& member = "");

// run_source.cpp
Result open_image_waiting(const RunSettings& settings, const std::string& path, ImageFile* file);
std::string member_path(const std::string& archive, const ImageMember& member);
Failure member_failure(Failure failure, const std::string& path);
ImageFile* single_image(const RunSettings& settings, ImageFile* file);
bool entries_refused(const RunSettings& settings, const ImageFile& file);
std::string names_error(const RunSettings& settings, const NamesTextError& error);
std::string names_error(const RunSettings& settings, const TextError& error);
std::optional<std::string> load_import(const RunSettings& settings, NamesText* names,
                                       ArtNames* art, NameChanges* changes);
Result open_and_plan(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                     DiskImage* image, std::optional<RewritePlan>* plan);

// run_outputs.cpp
int do_list(const RunSettings& settings);
int do_export(const RunSettings& settings);

// run_partitions.cpp
std::optional<std::string> sections_refused(const RunSettings& settings, const ImageFile& file,
                                            const NameChanges& changes);
int list_partitions(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                    const DiskImage& image, const RewritePlan& plan);
int plan_partitions(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
                    std::optional<RewritePlan>* plan, std::vector<std::string>* stops);
int export_partitions(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                      const RewritePlan& table, std::string* text);
