#pragma once

// What the operating systems' serial devices do alike on the receiving side: they take what has
// come in with one read into a ReceiveBuffer and hand it out byte by byte, so the wait for a
// reply, the read of one byte and the error for a read with nothing there are written once here.
// Each system gives only its two reads: one that takes what is waiting, and one that waits.

#include <string>

#include "link/ReceiveBuffer.h"
#include "link/SerialDevice.h"
#include "support/Trap.h"

namespace kalo::detail {

class BufferedSerialDevice : public SerialDevice {
  public:
    std::uint8_t readByte() final {
        if (received_.empty() && !readWaiting())
            raise(SERIAL_READ_FAILED, "Cannot read from " + path_ + ": no byte waiting");
        return received_.take();
    }

    void waitReadable(Clock::time_point deadline) final { awaitInput(deadline); }

    bool awaitInput(Clock::time_point deadline) final {
        return !received_.empty() || readBefore(deadline);
    }

  protected:
    /// Reads what has come in, without waiting, into the empty buffer; false when nothing had.
    virtual bool readWaiting() = 0;
    /// Waits for a first byte until `deadline` (a deadline passed still looks once), then reads
    /// what has come in into the empty buffer; false when the deadline passed with nothing.
    virtual bool readBefore(Clock::time_point deadline) = 0;

    std::string path_;  ///< as opened; named in every error
    ReceiveBuffer received_;
};

}  // namespace kalo::detail
