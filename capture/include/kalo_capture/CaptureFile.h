#pragma once

// A capture of the bus written as it happens, in the format the file's extension names:
//
//   .vcd    Value Change Dump with two one-bit wires, scl and sda, rebuilt from each transaction
//           at the bus clock and placed at the time the trace gives; sigrok (sigrok-cli,
//           PulseView) decodes it with its I2C decoder, and GTKWave shows it.
//   .jsonl  one JSON object a line per transaction, as the web panel's trace export, with every
//           byte of every message.
//
// Each transaction is written when it ends, so a long capture holds nothing in memory.

#include <cstdint>
#include <fstream>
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

struct CaptureOptions {
    /// The SCL clock the waveforms are drawn at (VCD).
    double clockHz = 100'000.0;
};

class CaptureFile {
  public:
    /// Creates (or replaces) the file. Throws CaptureError for an extension other than .vcd and
    /// .jsonl, a clock outside 1 kHz..5 MHz, or a file that cannot be created.
    explicit CaptureFile(const std::string& path, CaptureOptions options = {});
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    /// Appends a transaction; safe from several threads.
    void add(const BusTransaction& transaction);
    /// Writes what is buffered and closes the file; throws CaptureError when it could not be
    /// written whole (a full disk).
    void close();

    const std::string& path() const { return path_; }

    /// True when `path` names a format this class writes.
    static bool knownFormat(const std::string& path);

    class Format;

  private:
    std::string path_;
    std::ofstream out_;
    std::unique_ptr<Format> format_;
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace kalo::capture
