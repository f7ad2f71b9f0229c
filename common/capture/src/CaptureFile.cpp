#include "kalo_capture/CaptureFile.h"

#include <cerrno>
#include <cstring>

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

std::ofstream createFile(const std::string& path) {
    errno = 0;
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out)
        throw CaptureError("capture " + path + ": cannot create the file" +
                           (errno != 0 ? " (" + std::string(std::strerror(errno)) + ")" : ""));
    return out;
}

void closeFile(std::ofstream& out, const std::string& path) {
    out.flush();
    bool good = out.good();
    out.close();
    if (!good || out.fail()) throw CaptureError("capture " + path + ": could not be written whole");
}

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

CaptureFile::CaptureFile(const std::string& path, CaptureOptions options) : path_(path) {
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
    format_->add(transaction);
}

void CaptureFile::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    format_->close();
}

}  // namespace kalo::capture
