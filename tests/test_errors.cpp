// The error record and the trap that every procedure runs its body through.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kalo/Error.h"
#include "support/Expectations.h"
#include "support/Trap.h"

namespace kalo::test {
namespace {

// The numbers are checked in three independent ways: against a signed decimal, against their
// position in the table, and through the description looked up for them. Programs may compare
// either form of a number, so neither may shift.
TEST(ErrorTable, FifteenDenseNumbersWithTheirFixedDescriptions) {
    struct Row {
        std::int32_t number;
        std::int32_t signedDecimal;
        const char* description;
    };
    const Row rows[] = {
        {SERIAL_COMMUNICATION_TIMEOUT, -2147220991, "Serial communication timeout"},
        {START_CONDITION_FAILED, -2147220990, "I2C/SMBus START condition failed"},
        {REPEATED_START_CONDITION_FAILED, -2147220989, "I2C/SMBus REPEATED START condition failed"},
        {STOP_CONDITION_FAILED, -2147220988, "I2C/SMBus STOP condition failed"},
        {SOFTWARE_RESET_FAILED, -2147220987, "Attempt to software reset the Vantor failed"},
        {SEND_BYTE_FAILED, -2147220986,
         "Attempt to initiate an I2C/SMBus send byte operation failed"},
        {RECEIVE_BYTE_FAILED, -2147220985,
         "Attempt to initiate an I2C/SMBus receive byte operation failed"},
        {MASTER_ACK_FAILED, -2147220984, "Attempt to initiate an I2C/SMBus MASTER ACK failed"},
        {MASTER_NACK_FAILED, -2147220983, "Attempt to initiate an I2C/SMBus MASTER NACK failed"},
        {SLAVE_DID_NOT_ACKNOWLEDGE, -2147220982, "Slave did not acknowledge the byte sent to it"},
        {ILLEGAL_DEVICE_ADDRESS, -2147220981,
         "The attempt to set the device address failed because an illegal device address for "
         "the particular device was selected."},
        {ILLEGAL_CONVERSION_RESOLUTION, -2147220980,
         "The attempt to set the temperature resolution failed because an illegal conversion "
         "resolution for the particular device was selected."},
        {ILLEGAL_FAULT_TOLERANCE_COUNT, -2147220979,
         "The attempt to set the fault tolerance count failed because an illegal fault tolerance "
         "count for the particular device was selected."},
        {ILLEGAL_GAIN, -2147220978,
         "The attempt to set the gain failed because an illegal gain for the particular device "
         "was selected."},
        {ILLEGAL_SAMPLE_RATE, -2147220977,
         "The attempt to set the ADC sample rate failed because an illegal sample rate for the "
         "particular device was selected."},
    };
    // The index is part of the check, so rows must stay in numeric order without gaps. Row 3, for
    // example, must be 0x80040201 + 3 = 0x80040204, which as a signed 32-bit value is -2147220988,
    // STOP_CONDITION_FAILED.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(hexNumber(rows[i].number));
        EXPECT_EQ(rows[i].number, rows[i].signedDecimal);
        EXPECT_EQ(static_cast<std::uint32_t>(rows[i].number), 0x80040201u + i);
        EXPECT_STREQ(errorDescription(rows[i].number), rows[i].description);
    }
    // The numbers just below and just above the range get an empty string, not a null pointer, so
    // a caller can print the result unchecked.
    EXPECT_STREQ(errorDescription(static_cast<std::int32_t>(0x80040200u)), "");
    EXPECT_STREQ(errorDescription(static_cast<std::int32_t>(0x80040210u)), "");
}

// what() is put together from the three fields as source, description and the number in hex, while
// each accessor still returns its own field alone.
TEST(ErrorRecord, CarriesItsThreeFieldsAndAReadableWhat) {
    Error e(SERIAL_COMMUNICATION_TIMEOUT, "clsVantor_v100: StartCondition",
            "Serial communication timeout");
    EXPECT_EQ(e.number(), SERIAL_COMMUNICATION_TIMEOUT);
    EXPECT_EQ(e.source(), "clsVantor_v100: StartCondition");
    EXPECT_EQ(e.description(), "Serial communication timeout");
    EXPECT_STREQ(e.what(),
                 "clsVantor_v100: StartCondition: Serial communication timeout (0x80040201)");
}

// Three nested procedures, as a driver operation over a private procedure over the bus master.
void innermost() {
    // raise is given only the number; the source comes from the trap around it.
    detail::trap("clsVantor_v100: StartCondition", [] { detail::raise(START_CONDITION_FAILED); });
}
void middle() {
    detail::trap("clsDS1631_v100: GenericRegister_Read_DoubleByte", [] { innermost(); });
}
int outermost() {
    // The trap hands back what its body returns, which is how this function gets its int. Here the
    // return of 1 is never reached, because middle() throws first.
    return detail::trap("clsDS1631_v100: Register_TH_Read", [] {
        middle();
        return 1;
    });
}

// The error passes through three traps on its way out, and each puts its own source in place of
// the one before. START_CONDITION_FAILED therefore arrives unchanged, but named after
// Register_TH_Read, the procedure the caller actually used.
TEST(Trap, KeepsTheFirstNumberAndDescriptionAndTheOutermostSource) {
    EXPECT_TRUE(
        raises([] { outermost(); }, START_CONDITION_FAILED, "clsDS1631_v100: Register_TH_Read"));
}

TEST(Trap, ReturnsTheBodysResultWhenNothingFails) {
    EXPECT_EQ(detail::trap("x: y", [] { return 42; }), 42);
}

// A standard exception keeps its what() text as the description and gets the general runtime
// number.
TEST(Trap, RuntimeExceptionsBecomeKaloErrorsWithTheSource) {
    Error outOfRange = caught([] {
        detail::trap("clsSupport_v100: Something", [] { throw std::out_of_range("index 7"); });
    });
    EXPECT_EQ(outOfRange.number(), RUNTIME_INTERNAL_ERROR);
    EXPECT_EQ(outOfRange.source(), "clsSupport_v100: Something");
    EXPECT_EQ(outOfRange.description(), "index 7");

    // std::bad_alloc is itself a std::exception, so the trap has to tell it apart before the
    // general case, or it would end as RUNTIME_INTERNAL_ERROR.
    Error memory = caught([] { detail::trap("a: b", [] { throw std::bad_alloc(); }); });
    EXPECT_EQ(memory.number(), RUNTIME_OUT_OF_MEMORY);
}

// The flag shows that the body really ran up to the raise, rather than being skipped.
TEST(Trap, ClearErrorsSwallowsEverything) {
    bool ran = false;
    detail::clearErrors([&] {
        ran = true;
        detail::raise(SERIAL_COMMUNICATION_TIMEOUT);
    });
    EXPECT_TRUE(ran);
    // An int is not derived from std::exception, so only a catch-all handler stops it; if it
    // escaped, the test would fail.
    detail::clearErrors([] { throw 5; });
}

}  // namespace
}  // namespace kalo::test
