#include "link/LateReplies.h"

#include <algorithm>

namespace kalo::detail {

void LateReplies::settle(SerialControl& port) {
    if (!pending_) return;
    const Clock::time_point now = Clock::now();
    // Nothing has come since the timeout, and that was long enough ago: the line is quiet.
    Clock::time_point quietUntil = ranOutAt_ + kQuietTime;
    if (port.InBufferCount() == 0 && now >= quietUntil) {
        pending_ = false;
        return;
    }
    const Clock::time_point giveUp = now + kSettleLimit;
    if (port.InBufferCount() != 0) quietUntil = now + kQuietTime;
    for (;;) {
        port.InBufferCount(0);
        if (!port.WaitForInput(std::min(quietUntil, giveUp))) break;  // quiet
        if (Clock::now() >= giveUp) break;
        quietUntil = Clock::now() + kQuietTime;  // a byte came: quiet from now on
    }
    port.InBufferCount(0);
    pending_ = false;
}

}  // namespace kalo::detail
