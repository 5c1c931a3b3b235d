#include <gtest/gtest.h>

#include <string>

#include "front/json_value.hpp"

TEST(JsonValue, ReadsEveryKindOfValueWithEscapesUndone)
{
    JsonValue value;
    ASSERT_FALSE(read_json(" {\"a\": [0, -12, 3.5, 1e3, true, false, null, "
                           "\"x\\u00e9\\ud83d\\ude00\\n\\\"\\/\"], \"a\": {}, \"b\": 7}\r\n",
                           &value));
    ASSERT_EQ(value.kind, JsonKind::object);
    ASSERT_EQ(value.members.size(), 3u);
    // A key written twice: the last is the one found.
    ASSERT_NE(json_member(value, "a"), nullptr);
    EXPECT_EQ(json_member(value, "a")->kind, JsonKind::object);
    EXPECT_EQ(json_member(value, "c"), nullptr);
    EXPECT_EQ(json_member(value, "b")->whole_value, 7);
    const JsonValue& items = value.members[0].value;
    ASSERT_EQ(items.items.size(), 8u);
    EXPECT_TRUE(items.items[0].whole);
    EXPECT_EQ(items.items[1].whole_value, -12);
    EXPECT_FALSE(items.items[2].whole);
    EXPECT_EQ(items.items[2].kind, JsonKind::number);
    EXPECT_FALSE(items.items[3].whole);
    EXPECT_TRUE(items.items[4].boolean);
    EXPECT_EQ(items.items[5].kind, JsonKind::boolean);
    EXPECT_FALSE(items.items[5].boolean);
    EXPECT_EQ(items.items[6].kind, JsonKind::null);
    EXPECT_EQ(items.items[7].text, "x\xC3\xA9\xF0\x9F\x98\x80\n\"/");
}

TEST(JsonValue, RefusesWhatIsNoJsonAtItsLineAndColumn)
{
    const struct {
        std::string text;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"", 1, 1},
        {"{\"a\":}", 1, 6},
        {"[1,]", 1, 4},
        {"[1\n,\n2,\n ]", 4, 2},
        {"{\"a\" 1}", 1, 6},
        {"{} x", 1, 4},
        {"01", 1, 2},
        {"-", 1, 2},
        {"1.", 1, 3},
        {"1e+", 1, 4},
        {"tru", 1, 4},
        {"\"a\x01\"", 1, 3},
        {"\"\\x\"", 1, 3},
        {"\"\\ud800\"", 1, 8},
        {"\"\\udc00\"", 1, 8},
        {"\"\\u12g4\"", 1, 6},
        {"\"open", 1, 6},
        {"{1:2}", 1, 2},
        {std::string(MOST_JSON_DEPTH + 1, '['), 1, MOST_JSON_DEPTH + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue value;
        const std::optional<JsonError> error = read_json(c.text, &value);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->line, c.line);
        EXPECT_EQ(error->column, c.column);
        EXPECT_EQ(value.kind, JsonKind::null);
    }
    // As deep as it may nest, it is read.
    JsonValue deep;
    EXPECT_FALSE(read_json(std::string(MOST_JSON_DEPTH, '[') + std::string(MOST_JSON_DEPTH, ']'),
                           &deep));
}
