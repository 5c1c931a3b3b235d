// What name_text.cpp and name_text_sections.cpp share: the words that open the text's lines,
// the writing of a field, a type and the section lines, and the reading of a whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/name_text.hpp"

constexpr const char* HEADER_WORD = "header";
constexpr const char* DIRECTORY_WORD = "dir";

void append_field(std::string* out, const std::uint8_t* bytes, std::size_t length,
                  CharacterSet set);
void append_type(std::string* out, const EntryFields& fields, bool partitions);
void append_sections(std::string* text, const std::vector<TextSection>& sections,
                     std::size_t index, CharacterSet set);
TextError error_at(TextPlace place, TextProblem problem);
std::optional<TextError> read_names(const std::string& text, CharacterSet set,
                                    NamesText* names, bool tape_allowed);
