// Value Change Dump: two one-bit wires, scl and sda, with each change of the drawn waveform.

#include "CaptureFormat.h"
#include "Waveform.h"

namespace kalo::capture {

namespace {

class VcdFormat final : public CaptureFile::Format {
  public:
    VcdFormat(const std::string& path, double clockHz)
        : path_(path),
          out_(createFile(path)),
          waveform_(clockHz,
                    [this](long long tick, bool scl, bool sda) { change(tick, scl, sda); }) {
        const long long tick = waveform_.tickNs();
        const char* unit = tick == 1000 ? "1 us" : tick == 100 ? "100 ns" : "10 ns";
        out_ << "$version kalo capture $end\n$timescale " << unit
             << " $end\n$scope module i2c $end\n$var wire 1 ! scl $end\n$var wire 1 \" sda "
                "$end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n";
    }

    void add(const BusTransaction& transaction) override { waveform_.add(transaction); }

    void close() override {
        out_ << '#' << waveform_.end() << '\n';
        closeFile(out_, path_);
    }

  private:
    void change(long long tick, bool scl, bool sda) {
        if (tick != shownTick_) out_ << '#' << tick << '\n';
        shownTick_ = tick;
        if (scl != scl_) out_ << (scl ? '1' : '0') << "!\n";
        if (sda != sda_) out_ << (sda ? '1' : '0') << "\"\n";
        scl_ = scl;
        sda_ = sda;
    }

    std::string path_;
    std::ofstream out_;
    Waveform waveform_;
    long long shownTick_ = 0;
    bool scl_ = true, sda_ = true;
};

}  // namespace

std::unique_ptr<CaptureFile::Format> vcdFormat(const std::string& path, double clockHz) {
    return std::make_unique<VcdFormat>(path, clockHz);
}

}  // namespace kalo::capture
