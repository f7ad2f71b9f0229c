// The kalo tool's test build with the HY01 of tests/testchip: the one call that registers it,
// made as the program starts, before any command is read.

#include "TestChip.h"

namespace {

const bool registered = (kalo::testchip::registerHy01(), true);

}  // namespace
