#pragma once

// A request the server refuses before or instead of the bus, with the errno i2c-dev gives for the
// same request.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kalo::busserver {

class RequestError : public std::runtime_error {
  public:
    RequestError(std::int32_t number, int errnoValue, const std::string& description)
        : std::runtime_error(description), number_(number), errno_(errnoValue) {}
    std::int32_t number() const noexcept { return number_; }
    int errnoValue() const noexcept { return errno_; }

  private:
    std::int32_t number_;
    int errno_;
};

}  // namespace kalo::busserver
