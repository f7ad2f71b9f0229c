// A sigrok session file (.sr), as PulseView and sigrok-cli open it: a zip archive holding
// `version`, the ini-style `metadata`, and the samples in chunks logic-1-1, logic-1-2, ..., one
// byte a sample with scl in bit 0 and sda in bit 1, at the rate of the drawn waveform's tick.
//
// It is the module libkalo_capture_sr.so, so that only a capture in this format loads libzip.
//
// A zip archive is whole only once its directory is written at the end, so the samples go to a
// file beside the capture while it runs (nothing of them is held in memory), and the archive is
// written from it at close.
//
// Samples count every tick, where a VCD counts only changes: a stretch in which neither line
// changes for longer than kLongestIdle clock periods (the bus idle between commands, or between
// the transactions of a server) is shortened to that, so that the file grows with what the bus
// did and not with the time the capture was open; the bus before its first change (the time the
// command took to open the bridge) is kLeadIn clock periods. Every edge, and so every condition a
// decoder reads, is kept.

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "CaptureFormat.h"
#include "Waveform.h"

namespace kalo::capture {

namespace {

constexpr long long kLongestIdle = 1000;        // clock periods: 10 ms at 100 kHz
constexpr long long kLeadIn = 10;               // clock periods
constexpr long long kChunkSamples = 4LL << 20;  // samples a chunk of the archive holds
// The release of libsigrok whose session layout (version 2) this is.
constexpr const char* kSigrokVersion = "0.5.2";

std::string zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

class SigrokSessionFormat final : public CaptureFile::Format {
  public:
    SigrokSessionFormat(const std::string& path, double clockHz)
        : path_(path),
          waveform_(clockHz,
                    [this](long long tick, bool scl, bool sda) { change(tick, scl, sda); }),
          longestIdle_(kLongestIdle * 2 * waveform_.halfPeriod()),
          leadIn_(kLeadIn * 2 * waveform_.halfPeriod()) {
        // The capture's own name is taken (and checked) now; the archive replaces it at close.
        CaptureOutput(path).close();
        std::string name = path + ".samples.XXXXXX";
        int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw CaptureError("capture " + path + ": cannot create the samples' file beside it (" +
                               std::strerror(errno) + ")");
        samplesPath_ = name;
        samples_ = fd;
    }

    ~SigrokSessionFormat() override {
        if (samples_ >= 0) ::close(samples_);
        discardSamples();
    }

    void add(const BusTransaction& transaction) override {
        waveform_.add(transaction);
        // Each transaction's samples are written with it: a full disk is said now, not at the
        // next flush of a buffer, nor only when the archive cannot be made.
        writePending();
    }

    void close() override {
        hold(waveform_.end() - tick_, count_ == 0 ? leadIn_ : longestIdle_);
        writePending();
        const bool closed = ::close(std::exchange(samples_, -1)) == 0;
        if (!closed)
            fail(std::string("the samples could not be written whole: ") + std::strerror(errno));
        try {
            writeArchive();
        } catch (const CaptureError& e) {
            // The capture is not lost with its archive: the samples stay, and say how to read
            // them.
            const std::string kept = std::exchange(samplesPath_, {});
            throw CaptureError(std::string(e.what()) + "; its samples are kept in " + kept +
                               " (sigrok-cli -I binary:numchannels=2:samplerate=" +
                               std::to_string(1000000000 / waveform_.tickNs()) +
                               " reads them: SCL is channel 0, SDA channel 1)");
        }
        discardSamples();
    }

  private:
    void change(long long tick, bool scl, bool sda) {
        hold(tick - tick_, count_ == 0 ? leadIn_ : longestIdle_);
        tick_ = tick;
        level_ = static_cast<unsigned char>((scl ? 1 : 0) | (sda ? 2 : 0));
    }

    // The present levels for `ticks` samples, or for `longest` when they are more.
    void hold(long long ticks, long long longest) {
        ticks = std::min(ticks, longest);
        count_ += ticks;
        pending_.insert(pending_.end(), static_cast<std::size_t>(std::max(ticks, 0LL)), level_);
    }

    void writePending() {
        std::size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = ::write(samples_, pending_.data() + done, pending_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                fail(std::string("the samples could not be written: ") +
                     (n < 0 ? std::strerror(errno) : "the disk took nothing"));
            done += static_cast<std::size_t>(n);
        }
        pending_.clear();
    }

    std::string metadata() const {
        return "[global]\nsigrok version=" + std::string(kSigrokVersion) +
               "\n\n[device 1]\ncapturefile=logic-1\ntotal probes=2\nsamplerate=" +
               std::to_string(1000 / waveform_.tickNs()) +
               " MHz\ntotal analog=0\nprobe1=scl\nprobe2=sda\nunitsize=1\n";
    }

    void writeArchive() {
        int code = 0;
        zip_t* opened = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (opened == nullptr) fail(zipErrorText(code));
        std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, &zip_discard);
        // The texts stay alive until zip_close, which reads them.
        const std::string version = "2";
        const std::string metadata = this->metadata();
        auto add = [&](const std::string& name, zip_source_t* source) {
            if (source == nullptr ||
                zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
                if (source != nullptr) zip_source_free(source);
                fail(zip_strerror(archive.get()));
            }
        };
        add("version", zip_source_buffer(archive.get(), version.data(), version.size(), 0));
        add("metadata", zip_source_buffer(archive.get(), metadata.data(), metadata.size(), 0));
        for (long long first = 0, chunk = 1; first < count_; first += kChunkSamples, ++chunk)
            add("logic-1-" + std::to_string(chunk),
                zip_source_file(archive.get(), samplesPath_.c_str(),
                                static_cast<zip_uint64_t>(first),
                                std::min(kChunkSamples, count_ - first)));
        if (zip_close(archive.get()) != 0) fail(zip_strerror(archive.get()));
        archive.release();  // closed: zip_close freed it
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw CaptureError("capture " + path_ + ": could not be written whole (" + why + ")");
    }

    void discardSamples() {
        if (!samplesPath_.empty()) std::remove(samplesPath_.c_str());
        samplesPath_.clear();
    }

    std::string path_;
    Waveform waveform_;
    long long longestIdle_;
    long long leadIn_;
    std::string samplesPath_;
    int samples_ = -1;
    std::vector<unsigned char> pending_;  // a transaction's samples, written with it
    long long tick_ = 0;
    long long count_ = 0;
    unsigned char level_ = 3;  // both lines high
};

}  // namespace

}  // namespace kalo::capture

extern "C" __attribute__((visibility("default"))) kalo::capture::CaptureFile::Format*
kalo_capture_sr_open(const std::string& path, double clockHz) {
    return new kalo::capture::SigrokSessionFormat(path, clockHz);
}
