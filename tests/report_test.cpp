// The codes a report names a failed or skipped image's reason by: one for each of the core's
// reasons, the collection's own refusals and the skips, each its own (but memory running out,
// one code whoever notices it), and the manual page and the collections page
// (doc/collections.md) list exactly those.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "front/report.hpp"
#include "image/image_reasons.hpp"

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every code an image can be reported with, and what gave it, as "Reason 3", "Refusal 1"...
std::multimap<std::string, std::string> every_code()
{
    std::multimap<std::string, std::string> codes;
    const auto add = [&codes](const ImageReport& image, const std::string& from) {
        const char* code = image_reason_code(image);
        ASSERT_NE(code, nullptr) << from;
        codes.emplace(code, from);
    };
    std::vector<Reason> reasons(std::begin(BASE_REASONS), std::end(BASE_REASONS));
    reasons.insert(reasons.end(), std::begin(IMAGE_REASONS), std::end(IMAGE_REASONS));
    for (const Reason reason : reasons) {
        ImageReport image;
        image.cause.failure = reason_failure(Step::read_source, "a.d64", reason);
        add(image, "Reason " + std::string(reason.code()));
    }
    for (int refusal = 1; refusal <= static_cast<int>(Refusal::picture_of_several); ++refusal) {
        ImageReport image;
        image.cause.refusal = static_cast<Refusal>(refusal);
        add(image, "Refusal " + std::to_string(refusal));
    }
    for (const SkipReason skip : {SkipReason::symbolic_link, SkipReason::output_folder,
                                  SkipReason::changed_since_found}) {
        ImageReport image;
        image.outcome = Outcome::skipped;
        image.skipped = skip;
        add(image, "SkipReason " + std::to_string(static_cast<int>(skip)));
    }
    return codes;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern)
{
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.insert((*it)[1]);
    }
    return found;
}

}  // namespace

TEST(Report, EachCauseHasACodeOfItsOwn)
{
    const std::multimap<std::string, std::string> codes = every_code();
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        EXPECT_TRUE(std::regex_match(it->first, std::regex("[a-z][a-z0-9_]*"))) << it->first;
        if (it->first == "no_memory") continue;
        EXPECT_EQ(codes.count(it->first), 1u) << it->first << " given by " << it->second;
    }
    EXPECT_EQ(codes.count("no_memory"), 2u);
}

TEST(Report, ChangedAndUnchangedImagesHaveNoCode)
{
    for (const Outcome outcome : {Outcome::changed, Outcome::unchanged}) {
        ImageReport image;
        image.outcome = outcome;
        EXPECT_EQ(image_reason_code(image), nullptr);
    }
}

TEST(Report, ManualPageAndReadmeListEveryCodeAndNoOther)
{
    std::set<std::string> codes;
    for (const auto& code : every_code()) codes.insert(code.first);
    const std::string page = read_text(NAMSWAP_SOURCE_DIR "/doc/namswap.1");
    const std::size_t start = page.find("\n.SH COLLECTIONS");
    ASSERT_NE(start, std::string::npos);
    const std::string section = page.substr(start, page.find("\n.SH ", start + 1) - start);
    EXPECT_EQ(matches(section, std::regex("\n\\.TP\n\\.B ([a-z0-9_]+)\n")), codes);
    const std::string collections = read_text(NAMSWAP_SOURCE_DIR "/doc/collections.md");
    EXPECT_EQ(matches(collections, std::regex("\n- `([a-z0-9_]+)`: ")), codes);
}
