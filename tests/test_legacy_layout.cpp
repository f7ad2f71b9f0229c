// The legacy classes and the error type keep their object layout under the unchanged soname: a
// program built against an earlier libkalo.so.1 allocates their objects itself, so their size and
// alignment may never change (new state of a class lives outside its objects).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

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

// A program throws and copies kalo::Error with the size its header gave it; what a failure of
// the system adds (its errno) lives in SystemError.
struct ErrorLayout : std::runtime_error {
    std::int32_t number;
    std::string source, description;
};
static_assert(sizeof(Error) == sizeof(ErrorLayout) && alignof(Error) == alignof(ErrorLayout));

}  // namespace
}  // namespace kalo::test
