// The reasons' codes are what reports carry: each layer's reasons against one table of the
// codes they must have, and every code distinct, snake_case and given once.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "image/image_reasons.hpp"

namespace {

struct CodeCase {
    Reason reason;
    const char* code;
};

// Every reason of every layer with its code; a reason added to a layer's list and not here,
// or the other way round, fails the first test.
const CodeCase CODES[] = {
    {Reason::system, "system"},
    {Reason::missing, "missing"},
    {Reason::not_regular, "not_regular"},
    {Reason::changed, "changed"},
    {Reason::no_memory, "no_memory"},
    {Reason::dangling_link, "dangling_link"},
    {Reason::is_folder, "is_folder"},
    {Reason::sticky_folder, "sticky_folder"},
    {Reason::appeared, "appeared"},
    {Reason::destination_changed, "destination_changed"},
    {Reason::old_image_left, "old_image_left"},
    {Reason::temp_file_left, "temp_file_left"},
    {Reason::link_in_destination, "link_in_destination"},
    {Reason::locked, "locked"},
    {ImageReason::no_image_kind, "no_image_kind"},
    {ImageReason::gzip_damaged, "gzip_damaged"},
    {ImageReason::gzip_second_member, "gzip_second_member"},
    {ImageReason::gzip_trailing_data, "gzip_trailing_data"},
    {ImageReason::gzip_too_large, "gzip_too_large"},
    {ImageReason::gzip_no_image_kind, "gzip_no_image_kind"},
    {ImageReason::track_above_limit, "track_above_limit"},
    {ImageReason::track_not_in_image, "track_not_in_image"},
    {ImageReason::no_such_sector, "no_such_sector"},
    {ImageReason::already_visited, "already_visited"},
    {ImageReason::tables_cut_short, "tables_cut_short"},
    {ImageReason::half_track_only, "half_track_only"},
    {ImageReason::sector_missing, "sector_missing"},
    {ImageReason::bad_gcr, "bad_gcr"},
    {ImageReason::copies_differ, "copies_differ"},
    {ImageReason::not_rewritable, "not_rewritable"},
    {ImageReason::rewrite_mismatch, "rewrite_mismatch"},
    {ImageReason::zip_damaged, "zip_damaged"},
    {ImageReason::zip_encrypted, "zip_encrypted"},
    {ImageReason::zip64, "zip64"},
    {ImageReason::zip_multi_disk, "zip_multi_disk"},
    {ImageReason::zip_too_many_members, "zip_too_many_members"},
    {ImageReason::zip_unaccounted_data, "zip_unaccounted_data"},
    {ImageReason::zip_too_large, "zip_too_large"},
    {ImageReason::zip_bad_crc, "zip_bad_crc"},
    {ImageReason::zip_no_image, "zip_no_image"},
    {ImageReason::no_header, "no_header"},
    {ImageReason::t64_used_count, "t64_used_count"},
    {ImageReason::t64_no_most, "t64_no_most"},
    {ImageReason::t64_end_address, "t64_end_address"},
    {ImageReason::lynx_malformed, "lynx_malformed"},
    {ImageReason::lynx_carriage_return, "lynx_carriage_return"},
    {ImageReason::lynx_name_too_long, "lynx_name_too_long"},
};

std::vector<Reason> every_layers_reasons()
{
    std::vector<Reason> reasons(std::begin(BASE_REASONS), std::end(BASE_REASONS));
    reasons.insert(reasons.end(), std::begin(IMAGE_REASONS), std::end(IMAGE_REASONS));
    return reasons;
}

bool snake_case(std::string_view code)
{
    if (code.empty() || code.front() == '_' || code.back() == '_') return false;
    if (code.find("__") != std::string_view::npos) return false;
    for (const char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return code.front() >= 'a' && code.front() <= 'z';
}

TEST(ImageReasons, EveryLayersReasonsAreTheTablesWithTheirCodes)
{
    const std::vector<Reason> reasons = every_layers_reasons();
    ASSERT_EQ(reasons.size(), std::size(CODES));
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(reasons[i].code(), CODES[i].code) << "reason " << i;
    }
}

TEST(ImageReasons, EveryCodeIsDistinctSnakeCase)
{
    std::set<std::string_view> seen;
    for (const Reason reason : every_layers_reasons()) {
        EXPECT_TRUE(snake_case(reason.code())) << "'" << reason.code() << "'";
        EXPECT_TRUE(seen.insert(reason.code()).second) << reason.code() << " twice";
    }
}

TEST(ImageReasons, ReasonsAreTheSameOnlyWhenTheirCodesAre)
{
    for (const CodeCase& a : CODES) {
        EXPECT_EQ(Reason(std::string(a.code).c_str()) == a.reason, true) << a.code;
        for (const CodeCase& b : CODES) {
            EXPECT_EQ(a.reason == b.reason, a.code == std::string_view(b.code))
                << a.code << " and " << b.code;
            EXPECT_NE(a.reason != b.reason, a.reason == b.reason) << a.code << " and " << b.code;
        }
    }
}

}  // namespace
