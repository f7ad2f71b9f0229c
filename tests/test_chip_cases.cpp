// The chip tests' table runner (support/ChipCases.h): a case that fails does not take the cases
// after it down with it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "kalo/chips/Pcf8574a.h"
#include "support/ChipCases.h"

namespace kalo::test {
namespace {

using chips::Pcf8574a;

std::string portRead(Pcf8574a& p) {
    return hexText(p.port());
}

void portReadScript(ScriptedBridge& w) {
    w.start().send(0x71).receiveNack(0xA5).stop();
}

// The first case leaves a step of its script unused, as one whose operation gave up early does;
// the next case's START would be matched against it on a bridge the cases shared.
const ChipCase<Pcf8574a> kFailingThenPassing[] = {
    {"a script with a step too many", 0x38, portRead,
     [](ScriptedBridge& w) {
         portReadScript(w);
         w.start();
     },
     "0xa5"},
    {"the same read, scripted right", 0x38, portRead, portReadScript, "0xa5"},
    {"and again", 0x38, portRead, portReadScript, "0xa5"},
};

TEST(ChipCases, AFailingCaseLeavesTheCasesAfterItAlone) {
    // Exactly one failure: the first case's step left over.
    EXPECT_NONFATAL_FAILURE(runChipCases<Pcf8574a>(kFailingThenPassing),
                            "1 step(s) left, the next {0x80}");
}

}  // namespace
}  // namespace kalo::test
