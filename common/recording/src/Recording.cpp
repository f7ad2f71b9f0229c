#include "kalo_recording/Recording.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kalo::recording {

namespace {

using nlohmann::json;

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Each line's faults are reported with the file and the line, as a compiler does.
class LineReader {
  public:
    LineReader(const std::string& name, std::size_t line) : name_(name), line_(line) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw FormatError(name_ + " line " + std::to_string(line_) + ": " + why);
    }

    std::int64_t integer(const json& value, const char* what, std::int64_t least,
                         std::int64_t most) const {
        if (!value.is_number_integer() && !value.is_number_unsigned())
            fail(std::string("'") + what + "' must be a whole number");
        const auto n = value.get<std::int64_t>();
        if (n < least || n > most)
            fail(std::string("'") + what + "' is " + std::to_string(n) + ", outside " +
                 std::to_string(least) + ".." + std::to_string(most));
        return n;
    }

    std::string string(const json& object, const char* key, bool required) const {
        if (!object.contains(key)) {
            if (required) fail(std::string("no '") + key + "'");
            return {};
        }
        if (!object[key].is_string()) fail(std::string("'") + key + "' must be a string");
        return object[key].get<std::string>();
    }

    Message message(const json& m, std::size_t index) const {
        const std::string where = "message " + std::to_string(index) + ": ";
        if (!m.is_object()) fail(where + "must be an object");
        Message out;
        if (!m.contains("address")) fail(where + "no 'address'");
        out.address = static_cast<std::uint8_t>(integer(m["address"], "address", 0, 0x7F));
        const std::string dir = string(m, "dir", true);
        if (dir != "r" && dir != "w")
            fail(where + "'dir' must be \"r\" or \"w\", not \"" + dir + "\"");
        out.read = dir == "r";
        if (!m.contains("bytes") || !m["bytes"].is_array())
            fail(where + "'bytes' must be an array");
        for (const auto& b : m["bytes"])
            out.bytes.push_back(static_cast<std::uint8_t>(integer(b, "bytes", 0, 255)));
        if (m.contains("length") && integer(m["length"], "length", 0, 1 << 30) !=
                                        static_cast<std::int64_t>(out.bytes.size()))
            fail(where + "'length' is not the number of 'bytes'");
        if (m.contains("nack")) {
            const json& nack = m["nack"];
            if (nack.is_string() && nack.get<std::string>() == "address") {
                out.addressAcked = false;
            } else if (nack.is_number_integer() && !out.read) {
                out.nackAt = static_cast<std::size_t>(
                    integer(nack, "nack", 0, static_cast<std::int64_t>(out.bytes.size()) - 1));
            } else {
                fail(where + "'nack' must be \"address\" or, in a write, a byte's index");
            }
        }
        return out;
    }

    Transaction transaction(const json& entry) const {
        Transaction t;
        t.line = line_;
        t.time = string(entry, "time", true);
        if (!epochMicros(t.time)) fail("'time' is not of the form 2027-01-04T03:00:00.000000Z");
        if (entry.contains("at_us")) t.atMicros = integer(entry["at_us"], "at_us", 0, INT64_MAX);
        if (entry.contains("us")) t.durationMicros = integer(entry["us"], "us", 0, INT64_MAX);
        if (!entry["messages"].is_array()) fail("'messages' must be an array");
        for (const auto& m : entry["messages"]) t.messages.push_back(message(m, t.messages.size()));
        t.ack = entry.contains("ack") ? string(entry, "ack", true) : "ACK";
        if (t.ack != "ACK" && t.ack != "NACK" && t.ack != "error")
            fail("'ack' must be \"ACK\", \"NACK\" or \"error\", not \"" + t.ack + "\"");
        t.error = string(entry, "error", false);
        if (entry.contains("error_at")) {
            const json& at = entry["error_at"];
            if (!at.is_object() || !at.contains("message") || !at.contains("byte"))
                fail("'error_at' must be {\"message\": M, \"byte\": B}");
            t.errorAt = {static_cast<std::size_t>(integer(at["message"], "message", 0, 1 << 30)),
                         static_cast<std::size_t>(integer(at["byte"], "byte", 0, 1 << 30))};
        }
        return t;
    }

  private:
    const std::string& name_;
    std::size_t line_;
};

}  // namespace

Recording parse(std::istream& in, const std::string& name) {
    Recording recording;
    recording.header.version = 0;
    std::string text;
    std::size_t line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        const LineReader reader(name, line);
        json entry = json::parse(text, nullptr, false);
        if (entry.is_discarded()) reader.fail("not JSON");
        if (!entry.is_object()) reader.fail("not a JSON object");
        if (entry.contains("format")) {
            if (line != 1 || !recording.transactions.empty())
                reader.fail(
                    "a header after the first line (two recordings joined by hand? "
                    "kalo capture merge joins them)");
            if (entry["format"] != kFormatName)
                reader.fail("a header of another format than \"" + std::string(kFormatName) + "\"");
            recording.header.version = static_cast<int>(
                reader.integer(entry.value("version", json()), "version", 0, 1 << 20));
            if (recording.header.version > kFormatVersion)
                reader.fail("format version " + std::to_string(recording.header.version) +
                            ", newer than this program reads (" + std::to_string(kFormatVersion) +
                            ")");
            recording.header.started = reader.string(entry, "started", false);
            continue;
        }
        if (!entry.contains("messages"))
            reader.fail("neither a header nor a transaction (no 'messages')");
        recording.transactions.push_back(reader.transaction(entry));
    }
    if (in.bad()) throw FormatError(name + ": cannot be read");
    return recording;
}

Recording load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FormatError(path + ": cannot be opened");
    return parse(in, path);
}

std::string headerLine(const Header& header) {
    json entry = {{"format", kFormatName}, {"version", kFormatVersion}};
    if (!header.started.empty()) entry["started"] = header.started;
    return entry.dump();
}

std::string transactionLine(const Transaction& t) {
    json messages = json::array();
    for (const auto& m : t.messages) {
        json message = {{"address", m.address},
                        {"dir", m.read ? "r" : "w"},
                        {"length", m.bytes.size()},
                        {"bytes", m.bytes}};
        if (!m.addressAcked)
            message["nack"] = "address";
        else if (m.nackAt)
            message["nack"] = *m.nackAt;
        messages.push_back(std::move(message));
    }
    json entry = {{"time", t.time}};
    if (t.atMicros) entry["at_us"] = *t.atMicros;
    entry["us"] = t.durationMicros;
    entry["messages"] = std::move(messages);
    entry["ack"] = t.ack;
    if (!t.error.empty()) entry["error"] = t.error;
    if (t.errorAt) entry["error_at"] = {{"message", t.errorAt->first}, {"byte", t.errorAt->second}};
    // An error's text may carry a device path that is not UTF-8: shown with U+FFFD.
    return entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string text(const Recording& recording) {
    std::string out = headerLine(recording.header) + '\n';
    for (const auto& t : recording.transactions) out += transactionLine(t) + '\n';
    return out;
}

std::string describe(const Message& m) {
    std::string out = (m.read ? "r" : "w") + std::to_string(m.bytes.size()) + "@" + hex(m.address);
    if (!m.addressAcked) return out + " (address NACK)";
    if (m.read && !m.bytes.empty()) out += " =";
    for (auto b : m.bytes) out += " " + hex(b);
    if (m.nackAt) out += " (NACK at byte " + std::to_string(*m.nackAt) + ")";
    return out;
}

std::string describe(const Transaction& t) {
    std::string out;
    for (const auto& m : t.messages) out += (out.empty() ? "" : "; ") + describe(m);
    if (out.empty()) out = "no message";
    if (t.ack == "error")
        out += " (failed: " + (t.error.empty() ? std::string("error") : t.error) + ")";
    return out;
}

std::optional<std::int64_t> epochMicros(const std::string& iso) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char fraction[16] = {};
    int consumed = 0;
    if (std::sscanf(iso.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%15[0-9]Z%n", &year, &month, &day, &hour,
                    &minute, &second, fraction, &consumed) != 7 ||
        static_cast<std::size_t>(consumed) != iso.size())
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::string micros = std::string(fraction).substr(0, 6);
    micros.resize(6, '0');
    const auto whole =
        sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second);
    return duration_cast<microseconds>(whole).count() + std::stoll(micros);
}

std::string isoTime(std::int64_t epoch) {
    using namespace std::chrono;
    const sys_time<microseconds> micros{microseconds(epoch)};
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss time{micros - day};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

std::vector<std::int64_t> offsets(const Recording& recording) {
    std::vector<std::int64_t> out;
    std::optional<std::int64_t> origin = epochMicros(recording.header.started);
    for (const auto& t : recording.transactions) {
        if (t.atMicros) {
            out.push_back(*t.atMicros);
            continue;
        }
        const auto at = epochMicros(t.time).value_or(0);
        if (!origin) origin = at;
        out.push_back(at - *origin);
    }
    return out;
}

}  // namespace kalo::recording
