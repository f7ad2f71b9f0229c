/*
 * Turns times and cells into the text of a log and back: time points to and from UTC timestamps,
 * fields to and from CSV. The functions share no state, and the two that parse return nothing for
 * text they cannot take, leaving it to the caller whether that is an error. The timestamp parser
 * works by fixed positions, so it depends on the exact widths the formatter prints.
 */
#include "log/LogFormat.h"

#include <cstdio>
#include <ctime>

#include "app/PosixOnWindows.h"

namespace kalo::tool {

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Division truncates toward zero, so times before 1970 are stepped down a second to keep the
    // milliseconds positive: -1 ms becomes second -1 and 999 ms, not second 0 and -1 ms.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>((ms % 1000 + 1000) % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return buffer;
}

std::optional<double> parseIsoTimestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fff]Z
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        // Checked before any character is read, so a text that is too short yields nothing instead
        // of an access past its end.
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
         minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !is(4, '-') || !is(7, '-') ||
        !is(10, 'T') || !is(13, ':') || !is(16, ':'))
        return std::nullopt;
    // Second 60 is let through; timegm carries it into the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    // Position 19 is just past the seconds. Digits of any number may follow a point: ".125" adds
    // 0.1, 0.02 and 0.005.
    std::size_t at = 19;
    double fraction = 0;
    if (is(at, '.')) {
        double scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
    }
    if (!is(at, 'Z') || at + 1 != text.size()) return std::nullopt;
    std::tm utc{};
    utc.tm_year = *year - 1900;
    utc.tm_mon = *month - 1;
    utc.tm_mday = *day;
    utc.tm_hour = *hour;
    utc.tm_min = *minute;
    utc.tm_sec = *second;
    // timegm takes the fields as UTC, so the machine's time zone does not shift the result.
    return static_cast<double>(timegm(&utc)) + fraction;
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::optional<std::vector<std::string>> splitCsvLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Starts with one field, so n commas outside quotes give n + 1 fields and an empty line gives
    // one empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (quoted) return std::nullopt;
    return fields;
}

}  // namespace kalo::tool
