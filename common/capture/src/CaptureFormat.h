#pragma once

// The formats a capture is written in, each owning its file from creation to close.

#include <memory>
#include <string>

#include "CaptureOutput.h"
#include "kalo_capture/CaptureFile.h"

namespace kalo::capture {

class CaptureFile::Format {
  public:
    virtual ~Format() = default;
    /// Writes the transaction to the file now; CaptureError when it cannot.
    virtual void add(const BusTransaction& transaction) = 0;
    /// Completes the file; throws CaptureError when it could not be written whole.
    virtual void close() = 0;
};

std::unique_ptr<CaptureFile::Format> vcdFormat(const std::string& path, double clockHz);
std::unique_ptr<CaptureFile::Format> jsonLinesFormat(const std::string& path);
#if KALO_CAPTURE_HAVE_SR
/// The sigrok session format, in a module of its own (SigrokSessionFormat.cpp): its entry point
/// creates the capture, as a constructor would, and throws CaptureError as one would.
using OpenSigrokSession = CaptureFile::Format* (*)(const std::string& path, double clockHz);
inline constexpr FormatModule kSigrokSessionModule{"libkalo_capture_sr.so", "kalo_capture_sr_open",
                                                   "the sigrok session format (.sr)"};
#endif

}  // namespace kalo::capture
