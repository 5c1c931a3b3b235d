// A collection's report: one line an image as the images are done, in the order found, then
// the summary. Each format is a CollectionReport of its own file (report_text.cpp,
// report_json.cpp), chosen once for the run; the collection hands it what became of each image
// and knows neither its words nor its keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "front/catalogue.hpp"
#include "front/command_line.hpp"
#include "front/listing.hpp"
#include "front/texts.hpp"
#include "image/image_kind.hpp"

enum class Outcome { changed, unchanged, skipped, failed };

struct NameChange {
    std::size_t index = 0;  // of the entry, in chain order from 0
    NameBytes before{};
    NameBytes after{};
};

// The collection's own reasons to fail an image, where no step of the core failed.
enum class Refusal {
    none,
    output_exists,  // -into's output is there, and no -yes
    output_taken,   // an image before has the same output
    not_flushed,    // the flush of the chunk's new files failed
    no_memory,      // the image's work ran out of memory
    picture_exists,   // -picture's file for the image is there, and no -yes
    picture_of_several,  // -picture of a zip archive of several images
};

// What failed an image, typed: a Failure of the core, or the collection's own refusal.
struct ImageCause {
    Result failure;
    Refusal refusal = Refusal::none;
};

// What became of one image, as every report takes it.
struct ImageReport {
    std::string path;
    std::string output;  // with -into
    std::optional<SkipReason> skipped;
    Outcome outcome = Outcome::failed;
    const ImageKind* kind = nullptr;  // null where the image was never opened
    std::vector<NameChange> changes;
    Result stopped;      // the link that stopped the walk
    // Other warnings, as "WARNING: " lines naming no image: a CMD FD image's partitions'.
    std::vector<std::string> warnings;
    std::string error;   // why it failed, as words
    ImageCause cause;    // why it failed, typed
    std::string listing;  // with -list
    std::optional<Catalogue> catalogue;  // with -list -json
    std::string picture;  // with -picture: the picture written for it
};

// A report's format: each function writes its lines to standard output (and a failure's,
// in the text report, to standard error) as the settings ask.
struct CollectionReport {
    void (*image)(const RunSettings& settings, const ImageReport& image);
    void (*summary)(const RunSettings& settings, const CollectionCounts& counts);
    // -into without -yes, refused before any image was worked on: the images whose outputs
    // are there already (each failed for it) and the counts of the run that was not made.
    void (*refused)(const RunSettings& settings, const std::vector<ImageReport>& images,
                    const CollectionCounts& counts);
};

extern const CollectionReport TEXT_REPORT;  // in report_text.cpp
extern const CollectionReport JSON_REPORT;  // JSON Lines, in report_json.cpp

// The format the settings ask for.
const CollectionReport& collection_report(const RunSettings& settings);

// The stable code of why an image failed or was skipped (reason_codes.cpp has the core's);
// null for one changed or unchanged.
const char* image_reason_code(const ImageReport& image);

// A signal's name as the system's headers spell it ("SIGINT"), or "signal <n>".
std::string signal_name(int sig);
