// A JSON text (RFC 8259) read into values, for the files of other tools the front takes in.
// Pure and bounded: nesting deeper than MOST_JSON_DEPTH is refused rather than followed, so
// no input runs the stack out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t MOST_JSON_DEPTH = 64;

enum class JsonKind { null, boolean, number, string, array, object };

struct JsonMember;

struct JsonValue {
    JsonKind kind = JsonKind::null;
    bool boolean = false;
    // A number written without fraction or exponent that fits, as its value; any other
    // number is still a number, with whole false.
    bool whole = false;
    long long whole_value = 0;
    std::string text;                // a string's bytes, escapes undone, in UTF-8
    std::vector<JsonValue> items;    // an array's values
    std::vector<JsonMember> members; // an object's members, in the order written
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Where a text stops being JSON: its line and column (of bytes), both from 1.
struct JsonError {
    std::size_t line = 1;
    std::size_t column = 1;
};

// The text as one value, with nothing but white space around it; where it is refused.
std::optional<JsonError> read_json(const std::string& text, JsonValue* value);

// The object's member of that key (the last, where a key is written twice), or none.
const JsonValue* json_member(const JsonValue& object, const std::string& key);
