// The legacy classes keep their object layout under the unchanged soname: a program built
// against an earlier libkalo.so.1 allocates their objects itself, so their size and alignment
// may never change (new state of a class lives outside its objects).

#include <memory>

#include "kalo/kalo.h"

namespace kalo::test {
namespace {

// A bus master and three address bytes, padded to a pointer's width (8 bytes on 64-bit systems,
// 4 on 32-bit Windows); the DS1775 holds its converter as well.
constexpr std::size_t kPointer = sizeof(std::unique_ptr<int>);
constexpr std::size_t kAddresses = kPointer;
static_assert(sizeof(clsDS1631_v100) == kPointer + kAddresses);
static_assert(sizeof(clsDS1775_v100) == 2 * kPointer + kAddresses);
static_assert(sizeof(clsADS1100_v100) == kPointer + kAddresses);
static_assert(sizeof(clsMCP23016_v100) == kPointer + kAddresses);
static_assert(sizeof(clsPCF8574A_v100) == kPointer + kAddresses);
static_assert(sizeof(cls24xx00_v100) == kPointer + kAddresses);
static_assert(alignof(clsDS1631_v100) == alignof(std::unique_ptr<int>));

}  // namespace
}  // namespace kalo::test
