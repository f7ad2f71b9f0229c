#pragma once

// A moment as people type and read it, ISO 8601 in UTC, for the sensed values whose unit is
// kalo::sim::kUnixSeconds (a clock chip's time).

#include <string>
#include <string_view>

namespace kalo::sim::text {

/// "2027-01-03T12:00:00" (UTC), "2027-01-03T12:00", "2027-01-03T12:00:00Z", "...+02:00" or
/// "...-05:30" (an offset from UTC), a space allowed in place of the T: seconds since
/// 1970-01-01T00:00:00Z. Throws std::invalid_argument saying what form it takes.
double parseIsoTime(std::string_view text);

/// "2027-01-03T12:00:00Z" (whole seconds, rounded down).
std::string isoTime(double unixSeconds);

}  // namespace kalo::sim::text
