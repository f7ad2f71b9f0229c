// Value Change Dump: two one-bit wires, scl and sda, with each change of the drawn waveform.

#include "CaptureFormat.h"
#include "Waveform.h"

namespace kalo::capture {

namespace {

class VcdFormat final : public CaptureFile::Format {
  public:
    VcdFormat(const std::string& path, double clockHz)
        : out_(path), waveform_(clockHz, [this](long long tick, bool scl, bool sda) {
              change(tick, scl, sda);
          }) {
        const long long tick = waveform_.tickNs();
        const char* unit = tick == 1000 ? "1 us" : tick == 100 ? "100 ns" : "10 ns";
        out_.write(std::string("$version kalo capture $end\n$timescale ") + unit +
                   " $end\n$scope module i2c $end\n$var wire 1 ! scl $end\n$var wire 1 \" sda "
                   "$end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n");
    }

    // Each transaction's changes in one write.
    void add(const BusTransaction& transaction) override {
        waveform_.add(transaction);
        flush();
    }

    void close() override {
        changes_ += '#' + std::to_string(waveform_.end()) + '\n';
        flush();
        out_.close();
    }

  private:
    void change(long long tick, bool scl, bool sda) {
        if (tick != shownTick_) changes_ += '#' + std::to_string(tick) + '\n';
        shownTick_ = tick;
        if (scl != scl_) changes_ += scl ? "1!\n" : "0!\n";
        if (sda != sda_) changes_ += sda ? "1\"\n" : "0\"\n";
        scl_ = scl;
        sda_ = sda;
    }

    void flush() {
        out_.write(changes_);
        changes_.clear();
    }

    CaptureOutput out_;
    std::string changes_;  // what the waveform drew since the last write
    Waveform waveform_;
    long long shownTick_ = 0;
    bool scl_ = true, sda_ = true;
};

}  // namespace

std::unique_ptr<CaptureFile::Format> vcdFormat(const std::string& path, double clockHz) {
    return std::make_unique<VcdFormat>(path, clockHz);
}

}  // namespace kalo::capture
