#include "kalo_capture/CaptureFile.h"

#include <utility>

#include "CaptureFormat.h"

namespace kalo::capture {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

#if KALO_CAPTURE_HAVE_SR
CaptureFile::Format* openSigrokSession(const std::string& path, const CaptureOptions& options) {
    if (!options.loadModule)
        throw CaptureError("capture " + path + ": " + kSigrokSessionModule.description +
                           " is a module, " + kSigrokSessionModule.fileName +
                           ", and this program loads none");
    const auto open = reinterpret_cast<OpenSigrokSession>(options.loadModule(kSigrokSessionModule));
    return open(path, options.clockHz);
}
#endif

}  // namespace

bool CaptureFile::knownFormat(const std::string& path) {
#if KALO_CAPTURE_HAVE_SR
    if (endsWith(path, ".sr")) return true;
#endif
    return endsWith(path, ".vcd") || endsWith(path, ".jsonl");
}

std::string CaptureFile::formats() {
#if KALO_CAPTURE_HAVE_SR
    return ".vcd (PulseView, sigrok-cli, GTKWave), .sr (a sigrok session for PulseView and "
           "sigrok-cli) or .jsonl (one transaction a line)";
#else
    return ".vcd (PulseView, sigrok-cli, GTKWave) or .jsonl (one transaction a line)";
#endif
}

CaptureFile::CaptureFile(const std::string& path, CaptureOptions options)
    : path_(path), onFailure_(options.onFailure) {
    if (!(options.clockHz >= 1e3 && options.clockHz <= 5e6))
        throw CaptureError("capture clock " + std::to_string(options.clockHz) +
                           " Hz: the bus clocks at 1 kHz to 5 MHz");
    if (!knownFormat(path))
        throw CaptureError("capture " + path + ": the name must end in " + formats());
    if (endsWith(path, ".vcd"))
        format_ = vcdFormat(path, options.clockHz);
    else if (endsWith(path, ".jsonl"))
        format_ = jsonLinesFormat(path);
#if KALO_CAPTURE_HAVE_SR
    else
        format_.reset(openSigrokSession(path, options));
#endif
}

CaptureFile::~CaptureFile() {
    try {
        close();
    } catch (const CaptureError&) {
    }
}

void CaptureFile::add(const BusTransaction& transaction) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    try {
        format_->add(transaction);
    } catch (const CaptureError& e) {
        // The capture ends where the file could not take more; said at once, and by close().
        closed_ = true;
        failure_ = e.what();
        format_.reset();
        if (onFailure_) onFailure_(failure_);
    }
}

void CaptureFile::close() {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) {
        const std::string failure = std::exchange(failure_, {});
        throw CaptureError(failure);
    }
    if (closed_) return;
    closed_ = true;
    format_->close();
}

}  // namespace kalo::capture
