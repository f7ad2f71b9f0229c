#include "kalo_simtext/IsoTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kalo::sim::text {

namespace {

// The digits at text[at, at + count), or -1 when they are not all digits.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

double parseIsoTime(std::string_view text) {
    const std::string form =
        "\"" + std::string(text) +
        "\" is no date and time: give YYYY-MM-DDTHH:MM[:SS] in UTC, or with Z or an offset "
        "such as +02:00 (ISO 8601)";
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (year < 0 || month < 0 || day < 0 || text.size() < 16 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':')
        throw std::invalid_argument(form);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    std::size_t at = 16;
    int second = 0;
    if (at < text.size() && text[at] == ':') {
        second = digits(text, at + 1, 2);
        at += 3;
    }
    int offsetMinutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
        if (oh < 0 || om < 0 || text.size() < at + 6 || text[at + 3] != ':' || oh > 23 || om > 59)
            throw std::invalid_argument(form);
        offsetMinutes = (text[at] == '+' ? 1 : -1) * (oh * 60 + om);
        at += 6;
    }
    if (hour < 0 || minute < 0 || second < 0 || at != text.size())
        throw std::invalid_argument(form);
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                              std::chrono::day(unsigned(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        throw std::invalid_argument("\"" + std::string(text) + "\" is no date and time there is");
    const auto moment =
        sys_days(date) + hours(hour) + minutes(minute - offsetMinutes) + seconds(second);
    return static_cast<double>(moment.time_since_epoch().count());
}

std::string isoTime(double unixSeconds) {
    using namespace std::chrono;
    const sys_seconds moment{seconds(static_cast<long long>(std::floor(unixSeconds)))};
    const sys_days day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(moment - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

}  // namespace kalo::sim::text
