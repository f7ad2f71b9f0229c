#pragma once

// A recording of a bus: the JSON-lines file that `--capture FILE.jsonl` writes and that a replay
// (kalo-sim --replay) reads. The format is written and read here alone.
//
// Line 1, the header (version 1 on):
//   {"format":"kalo-capture","version":1,"started":"2027-01-04T03:00:00.000000Z"}
// Every other line, one transaction (from a START to its STOP, or to the exchange that failed):
//   {"time":"...Z","at_us":1234,"us":310,"ack":"ACK",
//    "messages":[{"address":72,"dir":"w","length":1,"bytes":[170]},
//                {"address":72,"dir":"r","length":2,"bytes":[25,128]}]}
//   time    when it began (UTC); at_us: microseconds since `started`; us: how long it took
//   ack     "ACK", "NACK" (an address or a written byte was not acknowledged) or "error" (the
//           bridge failed: "error" says how, "error_at" {"message":M,"byte":B} where: the
//           message's index and the bytes of it that had gone by)
//   a message's "nack": "address" when its address byte went unacknowledged, else the index of
//           the first written byte the slave did not acknowledge; absent when all were.
// A file without a header (made before version 1, or by the web panel's trace export) is read
// as version 0: the same transactions, without at_us, nack and error_at. Unknown fields are
// ignored, so a later version may add some.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kalo::recording {

inline constexpr int kFormatVersion = 1;
inline constexpr const char* kFormatName = "kalo-capture";

/// A file that is no recording: the message names the file and the line ("bus.jsonl line 3:
/// ...").
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Message {
    std::uint8_t address = 0;
    bool read = false;
    std::vector<std::uint8_t> bytes;
    bool addressAcked = true;
    /// A write: the index in `bytes` of the first byte the slave did not acknowledge.
    std::optional<std::size_t> nackAt;

    bool operator==(const Message&) const = default;
};

struct Transaction {
    std::string time;  ///< ISO 8601 UTC, with microseconds
    /// Since the recording began; absent in a version 0 file.
    std::optional<std::int64_t> atMicros;
    std::int64_t durationMicros = 0;
    std::vector<Message> messages;
    std::string ack = "ACK";  ///< "ACK", "NACK" or "error"
    std::string error;        ///< the failure, when ack is "error"
    /// Where it failed: the message's index, and how many of its bytes had gone by.
    std::optional<std::pair<std::size_t, std::size_t>> errorAt;
    std::size_t line = 0;  ///< the line it was read from (0: not read from a file)
};

struct Header {
    int version = kFormatVersion;
    std::string started;  ///< ISO 8601 UTC; empty in a version 0 file
};

struct Recording {
    Header header;
    std::vector<Transaction> transactions;
};

/// Reads a recording; FormatError naming `name` and the line for anything malformed.
Recording parse(std::istream& in, const std::string& name);
/// Reads the file; FormatError when it cannot be opened or read.
Recording load(const std::string& path);

std::string headerLine(const Header& header);
/// One line, without its newline.
std::string transactionLine(const Transaction& transaction);
/// The whole file's text.
std::string text(const Recording& recording);

/// i2ctransfer's words for a message: "w2@0x48 0x01 0x60", "r2@0x48 = 0x19 0x80", with
/// "(address NACK)" or "(NACK at byte N)".
std::string describe(const Message& message);
/// The messages, "; " between them, and the failure: "w1@0x48 0xaa; r2@0x48 = 0x19 0x80".
std::string describe(const Transaction& transaction);

/// The time of a transaction in microseconds since the epoch, from its ISO text; nullopt when
/// the text is not of that form.
std::optional<std::int64_t> epochMicros(const std::string& isoTime);
/// The ISO text of a time in microseconds since the epoch.
std::string isoTime(std::int64_t epochMicros);

/// Since the recording began, in microseconds: at_us, else from the times (the first
/// transaction's being 0).
std::vector<std::int64_t> offsets(const Recording& recording);

}  // namespace kalo::recording
