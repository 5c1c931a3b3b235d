// The texts the front computes rather than states: the progress marks of a run, a collection's
// counts in the singular or the plural, the progress bar's one line within its width, and a
// path that could pass for other text, shell-quoted wherever it is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "front/texts.hpp"
#include "image/image_reasons.hpp"
#include "test_image.hpp"

TEST(Texts, ProgressMarksEveryByteChangedAndEachEntryUnderOnlyFirst)
{
    const std::string ONLY = expected_only_first_line();
    const struct {
        std::vector<unsigned> writes;
        bool only_first;
        unsigned imported;
        std::string text;
    } cases[] = {
        {{}, false, 0, expected_progress()},
        {{0, 0, 0}, false, 0, expected_progress()},
        {{2, 0, 3}, false, 0, expected_progress(".....")},
        {{}, true, 0, expected_progress()},
        {{0, 0}, true, 0, expected_progress(ONLY + ONLY)},
        {{1, 0, 1}, true, 0, expected_progress("." + ONLY + ONLY + "." + ONLY)},
        {{}, false, 4, expected_progress("....")},
        {{1, 2}, false, 2, expected_progress(".....")},
        {{0, 1}, true, 1, expected_progress("." + ONLY + "." + ONLY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(progress_text(c.writes, c.only_first, c.imported), c.text);
    }
}

TEST(Texts, CollectionLinesCountInTheSingularOrThePlural)
{
    for (const std::size_t names : {0, 1, 2, 17}) {
        SCOPED_TRACE(names);
        const int n = static_cast<int>(names);
        EXPECT_EQ(text_image_changed("a.d64", names, false) + "\n",
                  expected_image_changed("a.d64", n));
        EXPECT_EQ(text_image_changed("a.d64", names, true) + "\n",
                  expected_image_would_change("a.d64", n));
    }
    const struct {
        CollectionCounts counts;
    } cases[] = {
        {{0, 0, 0, 0}}, {{1, 0, 0, 0}}, {{0, 0, 0, 1}}, {{1, 1, 0, 0}}, {{3, 2, 1, 4}},
    };
    for (const auto& c : cases) {
        const CollectionCounts& n = c.counts;
        EXPECT_EQ(text_collection_summary(n) + "\n",
                  expected_summary(static_cast<int>(n.changed), static_cast<int>(n.unchanged),
                                   static_cast<int>(n.skipped), static_cast<int>(n.failed)));
    }
    // A dry run's, one a signal ended, and one whose search passed over other files.
    CollectionCounts dry{252, 3, 0, 1};
    dry.dry_run = true;
    EXPECT_EQ(text_collection_summary(dry),
              "256 images: 252 would change, 3 unchanged, 0 skipped, 1 failed");
    CollectionCounts cut{252, 250, 9, 1};
    cut.found = 2280;
    cut.interrupted = 2;
    EXPECT_EQ(text_collection_summary(cut),
              "Interrupted: 512 of 2280 images done: 252 changed, 250 unchanged, 9 skipped, "
              "1 failed");
    CollectionCounts one{0, 0, 0, 0};
    one.found = 1;
    one.interrupted = 15;
    EXPECT_EQ(text_collection_summary(one),
              "Interrupted: 0 of 1 image done: 0 changed, 0 unchanged, 0 skipped, 0 failed");
    CollectionCounts others{0, 0, 0, 0};
    others.passed_over = 3;
    EXPECT_EQ(text_collection_summary(others),
              "0 images: 0 changed, 0 unchanged, 0 skipped, 0 failed, 3 other files passed over");
    others.passed_over = 1;
    EXPECT_EQ(text_collection_summary(others),
              "0 images: 0 changed, 0 unchanged, 0 skipped, 0 failed, 1 other file passed over");
}

// Twenty cells of bar, images done of those found, the rate rounded, the time left as
// minutes:seconds, then the image's name, cut at its start behind "..." to fit the width, or
// left out when fewer than four cells would remain.
TEST(Texts, ProgressBarFillsItsCellsAndFitsTheNameIntoTheWidth)
{
    const struct {
        std::size_t done;
        std::size_t total;
        const char* current;
        double per_second;    // 0: not known yet
        double seconds_left;  // negative: not known yet
        std::size_t width;
        const char* line;
    } cases[] = {
        {0, 0, "a.d64", 0, -1, 80, "[--------------------] 0/0 a.d64"},
        {0, 7, "a.d64", 0, -1, 80, "[--------------------] 0/7 a.d64"},
        {1, 3, "a.d64", 0, -1, 80, "[######--------------] 1/3 a.d64"},
        {5, 10, "dir/x.d64", 12.4, 65, 80, "[##########----------] 5/10 12/s 1:05 left dir/x.d64"},
        {9, 10, "x", 2.5, 59.6, 80, "[##################--] 9/10 3/s 1:00 left x"},
        {10, 10, "x", 0, 0, 80, "[####################] 10/10 0:00 left x"},
        {3, 4, "x", 100, 3599.4, 80, "[###############-----] 3/4 100/s 59:59 left x"},
        {1, 3, "folder/long-name.d64", 0, -1, 40, "[######--------------] 1/3 ...-name.d64"},
        {1, 3, "folder/long-name.d64", 0, -1, 48,
         "[######--------------] 1/3 folder/long-name.d64"},
        {1, 3, "folder/long-name.d64", 0, -1, 47, "[######--------------] 1/3 ...er/long-name.d64"},
        {1, 3, "folder/long-name.d64", 0, -1, 31, "[######--------------] 1/3 "},
        {1, 3, "folder/long-name.d64", 0, -1, 32, "[######--------------] 1/3 ...4"},
        {1, 3, "\u00fcbel/\u00e4rger.d64", 0, -1, 40,
         "[######--------------] 1/3 ...\u00e4rger.d64"},
        // A name of wide characters takes two cells for each.
        {1, 3, "\u65e5\u672c\u8a9e\u306e\u540d\u524d.d64", 0, -1, 40,
         "[######--------------] 1/3 ...\u540d\u524d.d64"},
        // A narrow terminal: the time left goes, then the rate, then the bar gets shorter.
        {5, 10, "dir/x.d64", 12.4, 65, 50, "[##########----------] 5/10 12/s 1:05 left ...d64"},
        {5, 10, "dir/x.d64", 12.4, 65, 40, "[##########----------] 5/10 12/s ...d64"},
        {5, 10, "dir/x.d64", 12.4, 65, 36, "[##########----------] 5/10 12/s "},
        {5, 10, "dir/x.d64", 12.4, 65, 30, "[##########----------] 5/10 "},
        {512, 2280, "x", 99, 65, 30, "[###--------------] 512/2280 "},
        {5, 10, "dir/x.d64", 12.4, 65, 29, "5/10"},
        {512, 2280, "x", 99, 65, 9, "512/2280"},
        {512, 2280, "x", 99, 65, 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(text_progress_bar(c.done, c.total, c.current, c.per_second, c.seconds_left,
                                    c.width),
                  c.line);
    }
}

// Whatever the width, the line leaves the last column free.
TEST(Texts, ProgressBarNeverReachesTheLastColumn)
{
    for (std::size_t width = 0; width <= 120; ++width) {
        SCOPED_TRACE(width);
        for (const char* path : {"a.d64", "folder/a-rather-long-name-of-an-image.d64"}) {
            const std::string line = text_progress_bar(1234, 99999, path, 1234, 86399, width);
            EXPECT_LT(line.size(), std::max<std::size_t>(width, 1)) << line;
            if (width < 30) {
                EXPECT_EQ(line.find('['), std::string::npos) << line;
            }
        }
    }
}

// A path that could forge a line or reach the terminal is shell-quoted in every text that
// names it, in place of its quotes or bare; a path with blanks but no control keeps its form.
TEST(Texts, PathsThatCouldPassForOtherTextAreShellQuotedInEveryText)
{
    const std::string forged = "a\nb.d64";
    const std::string shown = R"('a'$'\n''b.d64')";
    const std::string plain = "a b.d64";
    const ImageKind& d64 = *find_image_kind(D64_SIZE);
    Failure stopped;
    stopped.reason = ImageReason::track_not_in_image;
    stopped.track = 99;
    const struct {
        const char* what;
        std::string (*text)(const std::string& path);
        std::string plain_text;  // the text for plain; every plain in it is shown for forged
    } cases[] = {
        {"not found",
         [](const std::string& path) {
             return failure_text(reason_failure(Step::check_source, path, Reason::missing));
         },
         "ERROR: File 'a b.d64' not found."},
        {"destination set", text_destination_set, "Destination file set to 'a b.d64'.\n"},
        {"names file",
         [](const std::string& path) {
             return names_file_failure_text(reason_failure(Step::read_source, path,
                                                           Reason::not_regular));
         },
         "ERROR: Names file 'a b.d64' is not a regular file."},
        {"output exists", text_output_exists, "'a b.d64' exists; -yes replaces it"},
        {"unchanged", text_image_unchanged, "a b.d64: unchanged"},
        {"changed", [](const std::string& path) { return text_image_changed(path, 2, true); },
         "a b.d64: 2 names would change"},
        {"skipped",
         [](const std::string& path) {
             return text_image_skipped(path, SkipReason::symbolic_link);
         },
         "a b.d64: skipped (symbolic link)"},
        {"listed", text_image_listed, "a b.d64:"},
        {"failed", [](const std::string& path) { return text_image_failed(path, "no luck"); },
         "ERROR: a b.d64: no luck."},
        {"failed source",
         [](const std::string& path) {
             return text_image_failed(path, image_failure_reason(reason_failure(
                                                Step::check_destination, path,
                                                Reason::dangling_link)));
         },
         "ERROR: a b.d64: Destination file 'a b.d64' is a dangling symbolic link; not "
         "writing through it."},
        {"progress bar",
         [](const std::string& path) { return text_progress_bar(1, 2, path, 0, -1, 80); },
         "[##########----------] 1/2 a b.d64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text(plain), c.plain_text);
        std::string forged_text = c.plain_text;
        for (const std::string& from : {"'" + plain + "'", plain}) {
            for (std::size_t at = forged_text.find(from); at != std::string::npos;
                 at = forged_text.find(from, at + shown.size())) {
                forged_text.replace(at, from.size(), shown);
            }
        }
        EXPECT_EQ(c.text(forged), forged_text);
    }
    EXPECT_EQ(image_link_warning(forged, d64, stopped),
              "WARNING: " + shown + ": " + link_warning(d64, stopped).substr(9));
}
