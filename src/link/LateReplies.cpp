#include "link/LateReplies.h"

#include <algorithm>

namespace kalo::detail {

namespace {

class PortLine final : public SettlingLine {
  public:
    explicit PortLine(SerialControl& port) : port_(port) {}
    Clock::time_point now() override { return Clock::now(); }
    bool hasInput() override { return port_.InBufferCount() != 0; }
    void discardInput() override { port_.InBufferCount(0); }
    bool waitForInput(Clock::time_point deadline) override { return port_.WaitForInput(deadline); }

  private:
    SerialControl& port_;
};

// Discards input until the line has been quiet until quietUntil (moved on by each byte that
// comes, by quietFor, when quietFor is not zero) or until giveUp, whichever is first.
void discardUntilQuiet(SettlingLine& line, Clock::time_point quietUntil, Clock::duration quietFor,
                       Clock::time_point giveUp) {
    for (;;) {
        line.discardInput();
        if (!line.waitForInput(std::min(quietUntil, giveUp))) break;  // quiet
        const Clock::time_point now = line.now();
        if (now >= giveUp) break;
        if (quietFor != Clock::duration::zero()) quietUntil = now + quietFor;
    }
    line.discardInput();
}

}  // namespace

void LateReplies::settle(SerialControl& port) {
    if (!pending_) return;
    PortLine line(port);
    settle(line);
}

void LateReplies::settle(SettlingLine& line) {
    if (!pending_) return;
    pending_ = false;
    const Clock::time_point now = line.now();
    const Clock::time_point quietUntil = ranOutAt_ + kQuietTime;
    if (now >= quietUntil) {
        // A late reply has had its time: what came is discarded, and only the rest of a reply
        // still arriving is waited for.
        if (line.hasInput())
            discardUntilQuiet(line, now + kStragglerTime, {}, now + kStragglerTime);
        return;
    }
    // Soon after the timeout: the quiet time runs from the last byte seen, and a byte already
    // buffered may have come just now.
    discardUntilQuiet(line, line.hasInput() ? now + kQuietTime : quietUntil, kQuietTime,
                      now + kSettleLimit);
}

}  // namespace kalo::detail
