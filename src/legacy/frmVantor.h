#pragma once

// The link holder: the calling thread's one serial port to the bridge and its reply timer.
// It is created and loaded on first use and unloaded (closing the port) by the end of any
// object that uses the link.

#include "link/CommunicationsTimeoutTimer.h"
#include "link/LateReplies.h"
#include "link/SerialControl.h"

namespace kalo::detail {

constexpr std::chrono::milliseconds kReplyWindow{250};

class frmVantor {
  public:
    frmVantor();

    SerialControl MSComm1;
    CommunicationsTimeoutTimer tmrCommunicationsTimeout;
    /// Beyond the holder's own parts: what keeps a late reply from answering the next command.
    LateReplies lateReplies;

  private:
    void Form_Load();
    void tmrCommunicationsTimeout_Timer();
};

/// Switches the reply timer off with its 250 ms interval: what the holder's load, the timer's
/// own event and the creation of every link-using object do.
void switchOffCommunicationsTimeout();

/// The calling thread's holder, created and loaded if there is none.
frmVantor& sharedForm();

/// Unloads the calling thread's holder, closing its port; the next use creates a new one.
/// Errors are dropped: this runs in destructors.
void unloadSharedForm() noexcept;

}  // namespace kalo::detail
