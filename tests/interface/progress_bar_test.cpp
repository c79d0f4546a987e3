// The reference host's terminal progress bar: drawn from progress lines,
// ended by the call's outcome line.
#include "default_callback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bar(const char* line, int percent) {
    char out[256];
    ozu_host::format_progress_bar(out, sizeof out, line, percent);
    return out;
}

std::string bar_end(const char* bar_line, const char* outcome_line) {
    char out[256];
    ozu_host::format_bar_end(out, sizeof out, bar_line, outcome_line);
    return out;
}

TEST(ProgressBarTest, DrawsTheShareDone) {
    EXPECT_EQ(bar("ToBMP:%40", 40), "ToBMP [############..................]  40%");
    EXPECT_EQ(bar("FromBMP:%0", 0), "FromBMP [..............................]   0%");
}

TEST(ProgressBarTest, NamesTheFileByItsBaseName) {
    char out[256];
    ozu_host::format_progress_bar(out, sizeof out, "ToBMP:%40", 40, "/photos/2026/holiday.bmp");
    EXPECT_STREQ(out, "ToBMP holiday.bmp [############..................]  40%");
    ozu_host::format_progress_bar(out, sizeof out, "FromBMP:%10", 10, "in.bmp");
    EXPECT_STREQ(out, "FromBMP in.bmp [###...........................]  10%");
    // An OK redraws the full bar with the file's name.
    ozu_host::format_bar_end(out, sizeof out, "ToBMP:%90", "ToBMP:OK", "a/b.bmp");
    EXPECT_STREQ(out, "\rToBMP b.bmp [##############################] 100%\n");
}

// Fitted to a terminal's width: below it, the bar shrunk first (to 10
// marks), then the file's name cut at its start, then left out (a longer
// bar in its place), then the bar shrunk on.
TEST(ProgressBarTest, FitsTheTerminalsWidth) {
    const std::string name = "/photos/a-rather-long-name-of-a-holiday-picture.bmp";
    const struct {
        int columns;
        std::string bar;
    } cases[] = {
        {0, "ToBMP a-rather-long-name-of-a-holiday-picture.bmp [############..................]  40%"},
        {200, "ToBMP a-rather-long-name-of-a-holiday-picture.bmp [############..................]  40%"},
        {80, "ToBMP a-rather-long-name-of-a-holiday-picture.bmp [########..............]  40%"},
        {50, "ToBMP ...-a-holiday-picture.bmp [####......]  40%"},
        {34, "ToBMP ...re.bmp [####......]  40%"},
        {32, "ToBMP [#######...........]  40%"},
        {30, "ToBMP [######..........]  40%"},
        {20, "ToBMP [##....]  40%"},
        {12, "ToBMP []  40%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        char out[256];
        ozu_host::format_progress_bar(out, sizeof out, "ToBMP:%40", 40, name.c_str(), c.columns);
        EXPECT_EQ(out, c.bar);
        if (c.columns > 20) {
            EXPECT_LT(std::string(out).size(), static_cast<std::size_t>(c.columns));
        }
    }
}

TEST(ProgressBarTest, OutcomeLineEndsTheBar) {
    const struct {
        const char* bar_line;
        const char* outcome;
        std::string end;
    } cases[] = {
        // A call that ends OK is whole, whatever its last progress line said.
        {"ToBMP:%90", "ToBMP:OK", "\r" + bar("ToBMP:%100", 100) + "\n"},
        {"FromBMP:%10", "FromBMP:OK", "\r" + bar("FromBMP:%100", 100) + "\n"},
        {"ToBMP:%40", "ToBMP:FALSE", " cancelled\n"},
        {"ToBMP:%40", "ToBMP:FAIL", " failed\n"},
        {"ToBMP:%40", "ToBMP:FAIL - no image source", " failed\n"},
        // Another call's line, or anything else, only ends the line.
        {"ToBMP:%40", "FromBMP:OK", "\n"},
        {"ToBMP:%40", "a line of the script", "\n"},
        {"ToBMP:%40", "", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bar_line) + " then " + c.outcome);
        EXPECT_EQ(bar_end(c.bar_line, c.outcome), c.end);
    }
}

}  // namespace
