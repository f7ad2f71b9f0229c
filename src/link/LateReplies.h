#pragma once

// After a reply window has run out, the reply may still come: a bridge that was slow answers a
// little later, and a caller that retries at once would take that late answer (or its status
// byte) for the reply to its next command, a receive returning the previous register's value as
// success. The discard before each command cannot help: the late bytes are not there yet.
//
// So after a timeout, and only then, the next exchange first makes sure no late reply can still
// come. Soon after the timeout it waits until the line has been quiet for one whole reply window,
// discarding what arrives meanwhile. The wait is conservative on purpose: a reply later than that
// again is no longer taken for a young one. Once a quiet time has passed since the timeout, a late
// reply has had all its time to come: what is buffered is discarded and only the bytes still on
// the wire are waited for, a millisecond at most (a tty does not say when a buffered byte came, so
// the quiet time cannot be measured from the byte). An exchange after a success, or after a
// timeout that long ago, so pays next to nothing.

#include <chrono>

#include "link/SerialControl.h"

namespace kalo::detail {

/// What settling needs of the line and of time: the port and the steady clock in use, a script
/// of arrivals on a clock of its own in the tests.
class SettlingLine {
  public:
    virtual ~SettlingLine() = default;
    virtual Clock::time_point now() = 0;
    virtual bool hasInput() = 0;
    virtual void discardInput() = 0;
    /// True as soon as a byte is waiting; false once the deadline passed without one.
    virtual bool waitForInput(Clock::time_point deadline) = 0;
};

class LateReplies {
  public:
    /// The line must be quiet this long before a command follows a timeout.
    static constexpr std::chrono::milliseconds kQuietTime{250};
    /// A line that never goes quiet is waited on no longer than this; the exchange then goes on.
    static constexpr std::chrono::milliseconds kSettleLimit{1000};
    /// Once kQuietTime has passed since the timeout, the rest of a reply already coming in is
    /// waited for this long at most (at 115200 baud, about a dozen bytes).
    static constexpr std::chrono::milliseconds kStragglerTime{1};

    /// A reply window ran out: a late reply may be on its way.
    void replyWindowRanOut() { replyWindowRanOut(Clock::now()); }
    void replyWindowRanOut(Clock::time_point at) {
        pending_ = true;
        ranOutAt_ = at;
    }

    /// Before the next command: after a timeout, discards the late reply (see above); else
    /// nothing.
    void settle(SerialControl& port);
    void settle(SettlingLine& line);

  private:
    bool pending_ = false;
    Clock::time_point ranOutAt_{};
};

}  // namespace kalo::detail
