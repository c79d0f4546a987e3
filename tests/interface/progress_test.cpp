// progress_callback::progress: the report and poll schedule, the range
// arithmetic and the cancellation request it consumes. Run in a folder of
// the test's own, so the semaphore is this test's alone (and removed after).
#include "OutputStuff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace {

using ozu_test::LuaFixture;
using ozu_test::WorkInTempDir;

// Each test starts with no remembered progress and an empty line record. Members are built in
// order and destroyed in reverse, so the interpreter lives wholly inside the temporary folder.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ozu_test::forget_last_progress(lua.L()));
        // Clearing comes second, so lines recorded while forgetting are dropped too.
        lua.clear_status_lines();
    }
    // Whether the call `step` consumed a request raised just before it.
    bool polls(const std::function<void()>& step) {
        ozu_test::set_cancel_request(true);
        step();
        bool consumed = ozu_test::cancel_semaphore_value() == 0;
        // A step that does not poll, such as 12 after 15, leaves its request pending; removing the
        // semaphore keeps it from outliving this helper.
        ozu_test::remove_cancel_semaphore();
        return consumed;
    }
    WorkInTempDir work;
    LuaFixture lua;
};

// A rise is measured against the highest percentage so far: 12 after 15 does not poll, 20 does.
// The steps 5 and 15 poll although no line is due at them.
TEST_F(ProgressTest, PollsOnEveryRiseAndNeverOtherwise) {
    progress_callback record(lua.L(), "FromBMP");
    // A request raised before each step shows whether that step polled:
    // a poll consumes it and answers false.
    const struct {
        int percentage;
        bool polls;
    } steps[] = {{0, false}, {5, true}, {10, true}, {15, true}, {12, false}, {20, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.percentage);
        bool answer = true;
        EXPECT_EQ(polls([&] { answer = record.progress(s.percentage); }), s.polls);
        EXPECT_EQ(answer, !s.polls);
    }
    EXPECT_TRUE(lua.status_lines().empty()) << "a report that finds a request sends nothing";
}

TEST_F(ProgressTest, ScheduleWithoutRequests) {
    progress_callback record(lua.L(), "ToBMP");
    for (int p : {0, 5, 10, 15, 12, 20}) EXPECT_TRUE(record.progress(p)) << p;
    // Only 10 and 20 give lines; 5 and 15 lie between reports, and 12 falls back below 15.
    EXPECT_EQ(lua.status_lines(), (std::vector<std::string>{"ToBMP:%10", "ToBMP:%20"}));
    EXPECT_EQ(record.last_reported, 20);
    EXPECT_EQ(record.last_seen, 20);
}

TEST_F(ProgressTest, ReportPollsAndAPendingRequestStopsIt) {
    progress_callback record(lua.L(), "ToBMP");
    ozu_test::set_cancel_request(true);
    EXPECT_FALSE(record.progress(10));
    EXPECT_FALSE(record.keep_going);
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 0);
    EXPECT_TRUE(lua.status_lines().empty()) << "a cancelled report sends no line";
    EXPECT_TRUE(record.progress(20)) << "the request was consumed";
    EXPECT_EQ(lua.status_lines(), (std::vector<std::string>{"ToBMP:%20"}));
}

// In doubles 0.29 * 100 is 28.999999999999996, which truncates to 28, while 10 and 100 come out
// whole. The line shows the truncated number, but last_reported keeps the argument, here 29.
TEST_F(ProgressTest, DoublePrecisionTruncates) {
    const struct {
        int percentage;
        int shown;
    } cases[] = {{29, 28}, {57, 56}, {58, 57}, {10, 10}, {100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percentage);
        // What was last sent outlives a single record, so each case has to forget it again.
        ASSERT_TRUE(ozu_test::forget_last_progress(lua.L()));
        lua.clear_status_lines();
        progress_callback record(lua.L(), "FromBMP");
        EXPECT_TRUE(record.progress(c.percentage));
        EXPECT_EQ(lua.status_lines(), (std::vector<std::string>{"FromBMP:%" + std::to_string(c.shown)}));
        EXPECT_EQ(record.last_reported, c.percentage);
    }
}

// The second record has another name, yet its 10 sends no line: the percentage sent by the first
// still counts. It is noted in last_reported all the same.
TEST_F(ProgressTest, RepeatedPercentageOfTheNextCallIsNotSentAgainSoon) {
    {
        progress_callback first(lua.L(), "FromBMP");
        EXPECT_TRUE(first.progress(10));
    }
    progress_callback second(lua.L(), "ToBMP");
    EXPECT_TRUE(second.progress(10));
    EXPECT_TRUE(second.progress(15));
    EXPECT_EQ(lua.status_lines(), (std::vector<std::string>{"FromBMP:%10"}));
    EXPECT_EQ(second.last_reported, 10);
}

TEST_F(ProgressTest, RequestMadeBetweenCallsStopsTheNextAtItsFirstStep) {
    ozu_test::set_cancel_request(true);
    progress_callback record(lua.L(), "FromBMP");
    EXPECT_FALSE(record.progress(3));
    // The step to 4 is again a rise, but the step to 3 has used up the request.
    EXPECT_TRUE(record.progress(4));
}

TEST_F(ProgressTest, CanceledReadsAndClears) {
    EXPECT_FALSE(Canceled());
    ozu_test::set_cancel_request(true);
    EXPECT_TRUE(Canceled());
    EXPECT_EQ(ozu_test::cancel_semaphore_value(), 0);
    EXPECT_FALSE(Canceled());
}

}  // namespace
