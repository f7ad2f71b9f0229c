// Library objects at namespace scope end after the thread's own storage has gone, at exit.
// Their destructors must still be quiet: the sanitizer builds catch a use after free here.

#include <gtest/gtest.h>

#include "kalo/kalo.h"

namespace kalo::test {
namespace {

clsSerialPort_v100 globalPort;
clsVantor_v100 globalBus;
clsDS1631_v100 globalThermometer;

TEST(GlobalObjects, CanBeUsedAndEndAfterTheThreadsStorage) {
    EXPECT_EQ(globalPort.CommunicationPortNumber(), 1);
    EXPECT_EQ(globalThermometer.DeviceAddress(), 0x48);
}

}  // namespace
}  // namespace kalo::test
