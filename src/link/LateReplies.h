#pragma once

// After a reply window has run out, the reply may still come: a bridge that was slow answers a
// little later, and a caller that retries at once would take that late answer (or its status
// byte) for the reply to its next command, a receive returning the previous register's value as
// success. The discard before each command cannot help: the late bytes are not there yet.
//
// So after a timeout, and only then, the next exchange first waits until the line has been quiet
// for one whole reply window, discarding what arrives meanwhile. The wait is conservative on
// purpose: a reply later than that again is no longer taken for a young one. An exchange after a
// success, or after a timeout that was that long ago with nothing arrived since, pays nothing.

#include <chrono>

#include "link/SerialControl.h"

namespace kalo::detail {

class LateReplies {
  public:
    /// The line must be quiet this long before a command follows a timeout.
    static constexpr std::chrono::milliseconds kQuietTime{250};
    /// A line that never goes quiet is waited on no longer than this; the exchange then goes on.
    static constexpr std::chrono::milliseconds kSettleLimit{1000};

    /// A reply window ran out: a late reply may be on its way.
    void replyWindowRanOut() {
        pending_ = true;
        ranOutAt_ = Clock::now();
    }

    /// Before the next command: after a timeout, discards input until the line has been quiet
    /// for kQuietTime (at most kSettleLimit); else nothing.
    void settle(SerialControl& port);

  private:
    bool pending_ = false;
    Clock::time_point ranOutAt_{};
};

}  // namespace kalo::detail
