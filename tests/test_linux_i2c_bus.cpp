// kalo::LinuxI2cBus apart from a kernel adapter: the errno it turns into kalo::Error, and the
// devices it refuses. Its transfers run through the emulated i2c-dev under `kalo run`
// (preload/tests: TheChipLayerRunsOnLinuxI2cBus).

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "kalo/Errno.h"
#include "kalo/LinuxI2cBus.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

TEST(LinuxI2cBus, TheKernelsErrnoBecomesTheLibrarysNumber) {
    struct Case {
        int error;
        std::int32_t number;
    };
    const Case cases[] = {
        {ENXIO, TRANSFER_ADDRESS_NACK},       {EIO, TRANSFER_DATA_NACK},
        {EREMOTEIO, TRANSFER_DATA_NACK},      {ETIMEDOUT, TRANSFER_TIMEOUT},
        {EAGAIN, TRANSFER_BUS_BUSY},          {EBUSY, TRANSFER_BUS_BUSY},
        {EBADMSG, TRANSFER_PEC_MISMATCH},     {EPROTO, TRANSFER_BAD_BLOCK_LENGTH},
        {EINVAL, TRANSFER_INVALID_REQUEST},   {EOPNOTSUPP, TRANSFER_INVALID_REQUEST},
        {ENOMEM, RUNTIME_OUT_OF_MEMORY},      {ENODEV, TRANSFER_ADAPTER_FAILED},
        {ESHUTDOWN, TRANSFER_ADAPTER_FAILED}, {ENOTTY, TRANSFER_ADAPTER_FAILED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexNumber(errorNumberForErrno(c.error)), hexNumber(c.number)) << c.error;
    // The errno a program gets for a kernel adapter's fault survives the way back and forth.
    for (int error : {ENXIO, EIO, ETIMEDOUT, EBUSY, EBADMSG, EPROTO, EINVAL, ENOMEM, ENODEV})
        EXPECT_EQ(errnoFor(errorNumberForErrno(error)), error) << error;
}

TEST(LinuxI2cBus, RefusesWhatIsNoAdapter) {
    // The system's errno goes with the error: errno speakers say what the kernel said (ENOENT,
    // ENOTTY; EACCES for an adapter the user may not open), not the number's generic ENODEV.
    const std::pair<const char*, int> cases[] = {{"/nonexistent/i2c-3", ENOENT},
                                                 {"/dev/null", ENOTTY}};
    for (const auto& [path, error] : cases) {
        try {
            LinuxI2cBus bus(path);
            ADD_FAILURE() << path << " opened";
        } catch (const Error& e) {  // by reference: a copy would keep no errno
            EXPECT_EQ(hexNumber(e.number()), hexNumber(TRANSFER_ADAPTER_FAILED)) << path;
            EXPECT_EQ(e.source(), "LinuxI2cBus: open");
            EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
            EXPECT_EQ(e.systemError(), error) << path;
            EXPECT_EQ(errnoFor(e), error) << path;
        }
    }
}

}  // namespace
}  // namespace kalo::test
