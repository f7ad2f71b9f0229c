// What each error number means to a Linux program (its errno) and to a front end that keeps
// running (whether the link to the bridge is gone): one table, every number the library has.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "kalo/Errno.h"
#include "support/Trap.h"

namespace kalo::test {
namespace {

// Each row is run through errnoFor, linkLost and bridgeUnreachable, so a new error number needs a
// row here with all three answers. Nothing in the loop notices a number that was left out.
TEST(Errno, EveryNumberHasTheKernelsErrnoAndALinkVerdict) {
    struct Row {
        std::int32_t number;
        int errnoValue;
        bool linkLost;
        // Rows with three values take this default, which copies the member declared above it, so
        // linkLost has to stay declared first. SERIAL_PORT_NOT_OPEN gives only true and expects
        // true from both functions. SERIAL_PORT_IN_USE spells out false, true, because the bridge
        // can't be reached although no link was lost.
        bool bridgeUnreachable = linkLost;
    };
    // The last two rows pin the fallback: an unknown number, 0 included, gives EIO and neither
    // verdict. So errnoFor(0) doesn't mean success, and callers must know that a call failed
    // before they ask.
    const Row rows[] = {
        {TRANSFER_ADDRESS_NACK, ENXIO, false},
        {TRANSFER_DATA_NACK, EIO, false},
        {TRANSFER_INVALID_REQUEST, EINVAL, false},
        {TRANSFER_BAD_BLOCK_LENGTH, EPROTO, false},
        {TRANSFER_PEC_MISMATCH, EBADMSG, false},
        {TRANSFER_TIMEOUT, ETIMEDOUT, false},
        {TRANSFER_BUS_BUSY, EBUSY, false},
        {TRANSFER_ADAPTER_FAILED, ENODEV, false},
        {CHIP_VALUE_OUT_OF_RANGE, EINVAL, false},
        {CHIP_NO_RESULT, EIO, false},

        {SERIAL_COMMUNICATION_TIMEOUT, ETIMEDOUT, false, true},  // a late reply is still expected
        {START_CONDITION_FAILED, EIO, false},
        {REPEATED_START_CONDITION_FAILED, EIO, false},
        {STOP_CONDITION_FAILED, EIO, false},
        {SOFTWARE_RESET_FAILED, EIO, false},
        {SEND_BYTE_FAILED, EIO, false},
        {RECEIVE_BYTE_FAILED, EIO, false},
        {MASTER_ACK_FAILED, EIO, false},
        {MASTER_NACK_FAILED, EIO, false},
        {SLAVE_DID_NOT_ACKNOWLEDGE, EIO, false},
        {ILLEGAL_DEVICE_ADDRESS, EINVAL, false},
        {ILLEGAL_CONVERSION_RESOLUTION, EINVAL, false},
        {ILLEGAL_FAULT_TOLERANCE_COUNT, EINVAL, false},
        {ILLEGAL_GAIN, EINVAL, false},
        {ILLEGAL_SAMPLE_RATE, EINVAL, false},

        {SERIAL_INVALID_PORT_NUMBER, EINVAL, false, true},
        {SERIAL_PORT_ALREADY_OPEN, EBUSY, false},
        {SERIAL_INVALID_WHILE_OPEN, EBUSY, false},
        {SERIAL_PORT_NOT_OPEN, EBADF, true},
        {SERIAL_PORT_IN_USE, EBUSY, false, true},
        {SERIAL_NOT_A_SERIAL_DEVICE, ENODEV, false, true},
        {SERIAL_CANNOT_OPEN, ENODEV, true},
        {SERIAL_CANNOT_CONFIGURE, ENODEV, true},
        {SERIAL_READ_FAILED, EIO, true},
        {SERIAL_WRITE_FAILED, EIO, true},
        {SERIAL_DEVICE_DISCONNECTED, ENODEV, true},
        {SERIAL_INVALID_SETTING, EINVAL, false},

        {RUNTIME_OUT_OF_MEMORY, ENOMEM, false},
        {RUNTIME_INTERNAL_ERROR, EIO, false},
        {RUNTIME_NOT_A_NUMBER, EINVAL, false},
        {RUNTIME_INVALID_ARGUMENT, EINVAL, false},

        {0, EIO, false},  // not a number of the library
        {static_cast<std::int32_t>(0x80040499u), EIO, false},
    };
    for (const auto& row : rows) {
        // The unsigned cast makes the trace show the usual hex form, 80040499 for the last row.
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(row.number));
        EXPECT_EQ(errnoFor(row.number), row.errnoValue)
            << std::strerror(errnoFor(row.number)) << " instead of "
            << std::strerror(row.errnoValue);
        EXPECT_EQ(linkLost(row.number), row.linkLost);
        EXPECT_EQ(bridgeUnreachable(row.number), row.bridgeUnreachable);
    }
    // This compiles only while errnoFor stays constexpr with its body visible in the header;
    // otherwise the build breaks, not just the test.
    static_assert(errnoFor(TRANSFER_ADDRESS_NACK) == ENXIO, "usable where no library is linked");
}

TEST(Errno, TheSystemsOwnErrnoComesBeforeTheTables) {
    // A port the user may not open is SERIAL_CANNOT_OPEN as a missing one is; errno tells them
    // apart, as it does for a program that opens the device itself.
    EXPECT_EQ(
        errnoFor(SystemError(SERIAL_CANNOT_OPEN, "Bridge: open", "Permission denied", EACCES)),
        EACCES);
    EXPECT_EQ(errnoFor(Error(SERIAL_CANNOT_OPEN, "Bridge: open", "gone")), ENODEV);
    // The trap that puts the outermost source on an error keeps the errno.
    try {
        detail::trap("Outer: call", [] { detail::raise(SERIAL_CANNOT_OPEN, "denied", EACCES); });
        FAIL() << "nothing raised";
    } catch (const Error& e) {
        EXPECT_EQ(e.source(), "Outer: call");
        EXPECT_EQ(e.systemError(), EACCES);
    }
}

}  // namespace
}  // namespace kalo::test
