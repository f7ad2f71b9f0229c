#pragma once

// A capture of the bus written as it happens, in the format the file's extension names:
//
//   .vcd    Value Change Dump with two one-bit wires, scl and sda, rebuilt from each transaction
//           at the bus clock and placed at the time the trace gives; sigrok (sigrok-cli,
//           PulseView) decodes it with its I2C decoder, and GTKWave shows it.
//   .sr     a sigrok session file with the same two wires as samples, which PulseView opens as
//           its own (where a VCD is imported); a long idle bus is shortened in it.
//   .jsonl  one JSON object a line per transaction, as the web panel's trace export, with every
//           byte of every message.
//
// Nothing grows in memory with the length of a capture: each transaction is written when it
// ends (a session file's samples to a file beside it, packed into the archive at close), in one
// write that reaches the file at once, so a capture cut off by SIGKILL keeps every transaction
// before it, and a full disk is told when it happens. The file is created without following a
// symbolic link, and a file already at its name is replaced only when it is the user's own.
//
// The session file is written by a module of its own (libkalo_capture_sr.so, with libzip and the
// compression and crypto libraries libzip links), which the program loads only for a capture in
// that format: CaptureOptions::loadModule is how it does.

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "kalo_capture/BusTransaction.h"

namespace kalo::capture {

/// A capture that cannot be opened or written, or a file name whose format is unknown.
class CaptureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A format written by a module of its own.
struct FormatModule {
    const char* fileName;     ///< "libkalo_capture_sr.so"
    const char* entryPoint;   ///< the symbol of its entry point
    const char* description;  ///< "the sigrok session format (.sr)", for errors
};

struct CaptureOptions {
    /// The SCL clock the waveforms are drawn at (VCD, sigrok session).
    double clockHz = 100'000.0;
    /// Loads a format's module and returns the address of its entry point; throws (naming the
    /// files it looked for) when it cannot. Without it, a capture in such a format is refused.
    std::function<void*(const FormatModule&)> loadModule;
    /// Told at once when the file cannot take a transaction (a full disk): the capture ends
    /// there, and close() throws the same error.
    std::function<void(const std::string& error)> onFailure;
};

class CaptureFile {
  public:
    /// Creates (or replaces) the file. Throws CaptureError for an extension that is not one of
    /// formats(), a clock outside 1 kHz..5 MHz, or a file that cannot be created; what
    /// options.loadModule throws when the format's module cannot be had.
    explicit CaptureFile(const std::string& path, CaptureOptions options = {});
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    /// Appends a transaction; safe from several threads.
    void add(const BusTransaction& transaction);
    /// Completes the file and closes it; throws CaptureError when it could not be written whole
    /// (a full disk). A capture that is destroyed unclosed is completed as well.
    void close();

    const std::string& path() const { return path_; }

    /// True when `path` names a format this class writes.
    static bool knownFormat(const std::string& path);
    /// The extensions this build writes, for messages: ".vcd (PulseView, ...), ... or .jsonl
    /// (...)".
    static std::string formats();

    class Format;

  private:
    std::string path_;
    std::unique_ptr<Format> format_;
    std::function<void(const std::string&)> onFailure_;
    std::mutex mutex_;
    bool closed_ = false;
    std::string failure_;  // the write that failed, until close() throws it
};

}  // namespace kalo::capture
