// What every JSON line the tool writes shares: bytes as hex, PETSCII bytes as text in both
// character sets, a path, an image's kind, and the line itself written to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "front/listing.hpp"
#include "image/image_kind.hpp"

// Two lower-case hexadecimal digits a byte.
std::string hex_bytes(const std::uint8_t* bytes, std::size_t length);

// PETSCII bytes as {"hex", "upper", "lower"}: every byte in hex, and the text up to the first
// padding byte in each character set, as the listing shows it.
nlohmann::json petscii_json(const std::uint8_t* bytes, std::size_t length);
nlohmann::json name_json(const NameBytes& name);

// "path" into the object, and "path_hex" beside it where the path is not UTF-8 (the line
// then carries replacement characters in "path").
void add_path_json(nlohmann::json* object, const std::string& path);

// The kind as {"family", "tracks", "error_bytes"}; null where the image was never opened.
nlohmann::json kind_json(const ImageKind* kind);

// The object as one line on standard output. Invalid UTF-8 (in a path, in a system's text) is
// written as replacement characters, so the line is always JSON and nothing throws.
void print_json_line(const nlohmann::json& object);
