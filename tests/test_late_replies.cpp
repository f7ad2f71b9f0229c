// The wait for a late reply after a timeout, on a clock of the test's own: bytes arrive at
// scripted times and waiting moves the clock, so the waits are exact and no machine load shows.
#include <gtest/gtest.h>

#include <vector>

#include "link/LateReplies.h"

namespace kalo::detail {
namespace {

using namespace std::chrono_literals;

class ScriptedLine final : public SettlingLine {
  public:
    /// Bytes arriving at these offsets from the timeout (offsets before "now" are buffered).
    ScriptedLine(Clock::duration now, std::vector<Clock::duration> arrivals)
        : now_(kTimeout + now) {
        for (Clock::duration offset : arrivals) arrivals_.push_back(kTimeout + offset);
    }

    static constexpr Clock::time_point kTimeout{std::chrono::hours(1)};

    Clock::time_point now() override { return now_; }
    bool hasInput() override { return arrived() > discarded_; }
    void discardInput() override { discarded_ = arrived(); }
    bool waitForInput(Clock::time_point deadline) override {
        if (hasInput()) return true;
        for (std::size_t i = discarded_; i < arrivals_.size(); ++i) {
            if (arrivals_[i] <= deadline) {
                now_ = std::max(now_, arrivals_[i]);
                return true;
            }
        }
        now_ = std::max(now_, deadline);
        return false;
    }

    Clock::duration sinceTimeout() const { return now_ - kTimeout; }
    std::size_t discarded() const { return discarded_; }
    std::size_t stillToCome() const { return arrivals_.size() - arrived(); }

  private:
    std::size_t arrived() const {
        std::size_t count = 0;
        while (count < arrivals_.size() && arrivals_[count] <= now_) ++count;
        return count;
    }

    Clock::time_point now_;
    std::vector<Clock::time_point> arrivals_;
    std::size_t discarded_ = 0;
};

struct Settling {
    const char* what;
    Clock::duration calledAt;  // after the timeout
    std::vector<Clock::duration> arrivals;
    Clock::duration returnsAt;
    std::size_t discarded;
};

TEST(LateReplies, TheNextExchangeWaitsOnlyAsLongAsALateReplyCanStillCome) {
    const std::vector<Settling> cases = {
        {"at once after the timeout, a quiet line: a whole quiet time", 0ms, {}, 250ms, 0},
        {"soon after, a quiet line: the rest of the quiet time", 100ms, {}, 250ms, 0},
        {"at once, a late reply: quiet time from its last byte", 0ms, {100ms, 101ms}, 351ms, 2},
        {"soon after, a byte buffered: quiet time from the call", 100ms, {50ms}, 350ms, 1},
        {"a line that never goes quiet: given up on",
         0ms,
         {200ms, 400ms, 600ms, 800ms, 1000ms, 1200ms},
         1000ms,
         5},
        {"long after, a quiet line: no wait", 1s, {}, 1s, 0},
        {"long after, a late byte buffered: discarded, a millisecond for stragglers",
         1s,
         {300ms},
         1001ms,
         1},
        {"long after, a byte still coming in: taken within the millisecond",
         1s,
         {300ms, 1000ms + 500us},
         1001ms,
         2},
        {"just a quiet time after", 250ms, {200ms}, 251ms, 1},
    };
    for (const Settling& each : cases) {
        SCOPED_TRACE(each.what);
        ScriptedLine line(each.calledAt, each.arrivals);
        LateReplies lateReplies;
        lateReplies.replyWindowRanOut(ScriptedLine::kTimeout);
        lateReplies.settle(line);
        EXPECT_EQ(line.sinceTimeout(), each.returnsAt);
        EXPECT_EQ(line.discarded(), each.discarded);
        EXPECT_FALSE(line.hasInput());
    }
}

TEST(LateReplies, OnlyTheExchangeAfterATimeoutWaits) {
    ScriptedLine line(0ms, {});
    LateReplies lateReplies;
    lateReplies.settle(line);  // no timeout: nothing to wait for
    EXPECT_EQ(line.sinceTimeout(), 0ms);
    lateReplies.replyWindowRanOut(ScriptedLine::kTimeout);
    lateReplies.settle(line);
    EXPECT_EQ(line.sinceTimeout(), 250ms);
    lateReplies.settle(line);  // settled once: the next exchange goes straight on
    EXPECT_EQ(line.sinceTimeout(), 250ms);
}

}  // namespace
}  // namespace kalo::detail
