#pragma once

// `--capture FILE`: the bus of any command recorded as a logic analyser would have seen it, in
// the format the file's extension names (kalo_capture/CaptureFile.h). The capture observes the
// same exchanges as --trace, beside it.

#include <mutex>
#include <string>

#include "app/Trace.h"
#include "kalo_capture/CaptureFile.h"
#include "kalo_capture/ExchangeAssembler.h"

namespace kalo::tool {

class CaptureRecorder {
  public:
    /// Creates the file; ToolError when it cannot be, UsageError for an unknown extension.
    CaptureRecorder(const std::string& path, double clockHz, TraceRecorder& trace);
    ~CaptureRecorder();
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    /// An observer for a bridge of its own (kalo serve's), feeding this capture alone.
    ExchangeObserver observer();
    /// Writes the last transaction and closes the file; ToolError when it could not be written.
    void finish();

  private:
    void add(const ExchangeRecord& record);
    // Stops observing, writes the transaction under way and closes the file (safe twice);
    // CaptureError when the file could not be written whole.
    void end();

    kalo::capture::CaptureFile file_;
    std::mutex mutex_;
    kalo::capture::ExchangeAssembler assembler_;
    kalo::ObserverFanOut<ExchangeRecord>::Subscription subscription_;
};

}  // namespace kalo::tool
