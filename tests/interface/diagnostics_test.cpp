// ozuError and ozuInfo: the exact texts on standard error and in the log,
// the levels, and the source locations in the shared header.
#include "OutputStuff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using ozu_test::LogCapture;
using ozu_test::StderrCapture;

// Calls ozuError and ozuInfo directly and compares the exact text that reaches standard error with
// the records that reach the log. The captures are created before the calls, and a level passed to
// LogCapture sets the threshold for that test. Source files are compared by the end of their path,
// since the folders before it depend on where the tree was built.
bool is_output_stuff_header(const std::string& file) {
    const std::string tail = "Source/Include/OutputStuff.h";
    return file.size() >= tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
}

// Blanks and the line break around the detail are dropped before quoting. The stream's line ends
// in a line break; the log record's text does not.
TEST(OzuErrorTest, DetailIsTrimmedAndQuoted) {
    LogCapture log;
    StderrCapture err;
    ozuError("##err_open_file##", "  No such file or directory \n");
    EXPECT_EQ(err.text(), "Error:##err_open_file## \"No such file or directory\"\n");
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(records[0].text, "Error:##err_open_file## \"No such file or directory\"");
    EXPECT_TRUE(is_output_stuff_header(records[0].file)) << records[0].file;
}

// A null detail must leave neither empty quotes nor a trailing space after the key.
TEST(OzuErrorTest, NoDetailMeansNoQuotes) {
    LogCapture log;
    StderrCapture err;
    ozuError("##err_write_file##", nullptr);
    EXPECT_EQ(err.text(), "Error:##err_write_file##\n");
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(records[0].text, "Error:##err_write_file##");
}

// Standard error does not depend on the log level: with logging off the line still appears there,
// and no record is made.
TEST(OzuErrorTest, StillWritesStderrWhenLoggingIsOff) {
    LogCapture log(log4cplus::OFF_LOG_LEVEL);
    StderrCapture err;
    ozuError("##err_read_file##", "/some/path");
    EXPECT_EQ(err.text(), "Error:##err_read_file## \"/some/path\"\n");
    EXPECT_TRUE(log.records().empty());
}

// Unlike ozuError, ozuInfo quotes its detail untrimmed, so the blanks at both ends stay.
TEST(OzuInfoTest, LogsAtInfoOnlyAndNothingOnTheStreams) {
    LogCapture log;
    StderrCapture err;
    ozuInfo("@ ToBMP start", nullptr);
    ozuInfo("message", "  detail kept as is ");
    EXPECT_EQ(err.text(), "");
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log4cplus::INFO_LOG_LEVEL);
    EXPECT_EQ(records[0].text, "@ ToBMP start");
    EXPECT_EQ(records[1].level, log4cplus::INFO_LOG_LEVEL);
    EXPECT_EQ(records[1].text, "message \"  detail kept as is \"");
}

TEST(OzuInfoTest, NothingBelowItsLevel) {
    LogCapture log(log4cplus::WARN_LOG_LEVEL);
    ozuInfo("@ ToBMP done", nullptr);
    EXPECT_TRUE(log.records().empty());
}

TEST(DiagnosticsTest, FourStatementsOnFourLinesOfTheHeader) {
    LogCapture log;
    StderrCapture err;
    ozuError("k", "d");
    ozuError("k", nullptr);
    ozuInfo("m", "d");
    ozuInfo("m", nullptr);
    auto records = log.records();
    ASSERT_EQ(records.size(), 4u);
    // The set drops duplicates, so four entries mean that each form, with and without detail, has
    // its own logging statement. Merging two of them onto one line would leave three.
    std::set<int> lines;
    for (const auto& r : records) {
        EXPECT_TRUE(is_output_stuff_header(r.file)) << r.file;
        EXPECT_GT(r.line, 0);
        lines.insert(r.line);
    }
    EXPECT_EQ(lines.size(), 4u);
}

}  // namespace
