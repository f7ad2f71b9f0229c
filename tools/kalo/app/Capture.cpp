#include "app/Capture.h"

#include <iostream>

#include "app/Module.h"
#include "app/Tool.h"

namespace kalo::tool {

namespace {

kalo::capture::CaptureFile openCapture(const std::string& path, double clockHz) {
    if (!kalo::capture::CaptureFile::knownFormat(path))
        throw UsageError("--capture " + path + ": the name must end in " +
                         kalo::capture::CaptureFile::formats());
    kalo::capture::CaptureOptions options;
    options.clockHz = clockHz;
    // A long capture (kalo serve's) that can take no more says so then, not only at the end.
    options.onFailure = [](const std::string& error) {
        std::cerr << "kalo: " << error << "; the capture stops there" << std::endl;
    };
#if KALO_HAVE_CAPTURE_SR
    // Only a capture in the sigrok session format loads its module (and libzip).
    options.loadModule = [](const kalo::capture::FormatModule& module) {
        return moduleEntry({module.fileName, KALO_CAPTURE_SR_MODULE_FROM_BUILD, module.entryPoint,
                            module.description});
    };
#endif
    try {
        return kalo::capture::CaptureFile(path, options);
    } catch (const kalo::capture::CaptureError& e) {
        throw ToolError(e.what());
    }
}

}  // namespace

CaptureRecorder::CaptureRecorder(const std::string& path, double clockHz, TraceRecorder& trace)
    : file_(openCapture(path, clockHz)),
      assembler_([this](const kalo::capture::BusTransaction& t) { file_.add(t); }),
      subscription_(trace.addObserver([this](const ExchangeRecord& r) { add(r); })) {}

CaptureRecorder::~CaptureRecorder() {
    // A command that failed: what the bus did up to the failure is kept, and a capture that
    // could not be written whole says so beside the command's own failure.
    try {
        end();
    } catch (const kalo::capture::CaptureError& e) {
        std::cerr << "kalo: " << e.what() << '\n';
    }
}

void CaptureRecorder::end() {
    subscription_.reset();
    {
        std::lock_guard lock(mutex_);
        assembler_.flush();
    }
    file_.close();
}

void CaptureRecorder::add(const ExchangeRecord& record) {
    std::lock_guard lock(mutex_);
    assembler_.add(record);
}

ExchangeObserver CaptureRecorder::observer() {
    return [this](const ExchangeRecord& record) { add(record); };
}

void CaptureRecorder::finish() {
    try {
        end();
    } catch (const kalo::capture::CaptureError& e) {
        throw ToolError(e.what());
    }
}

}  // namespace kalo::tool
