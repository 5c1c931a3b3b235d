// The catalogue in a JSON report: with -list, each image's object also holds its header,
// blocks free and every entry, and the summary the format's number, which changes only when a
// key a reader relies on changes.
#pragma once

#include <nlohmann/json.hpp>

#include "front/catalogue.hpp"

constexpr int CATALOGUE_FORMAT = 1;

// "header", "blocks_free" and "entries" into an image's object.
void add_catalogue_json(nlohmann::json* object, const Catalogue& catalogue);
