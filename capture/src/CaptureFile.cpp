#include "kalo_capture/CaptureFile.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalo::capture {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// UTC from the calendar of <chrono>: no gmtime_r, which Windows' C library has not.
std::string isoTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(t);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss time{micros - day};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

}  // namespace

class CaptureFile::Format {
  public:
    virtual ~Format() = default;
    virtual void begin(std::ostream& out) = 0;
    virtual void add(std::ostream& out, const BusTransaction& transaction) = 0;
    virtual void end(std::ostream&) {}
};

namespace {

// The two wires drawn at the bus clock. Times are in the file's unit (the largest of 1 us,
// 100 ns, 10 ns that still places every edge of the clock); a condition starts at its time in
// the trace, or right after the one before when that is still being drawn.
class VcdFormat final : public CaptureFile::Format {
  public:
    explicit VcdFormat(double clockHz) {
        double periodNs = 1e9 / clockHz;
        for (long long unit : {1000LL, 100LL, 10LL}) {
            unitNs_ = unit;
            if (periodNs / 4 >= static_cast<double>(unit)) break;
        }
        half_ = std::max(2LL, std::llround(periodNs / 2 / static_cast<double>(unitNs_)));
        setup_ = half_ / 2;
    }

    void begin(std::ostream& out) override {
        const char* unit = unitNs_ == 1000 ? "1 us" : unitNs_ == 100 ? "100 ns" : "10 ns";
        out << "$version kalo capture $end\n$timescale " << unit
            << " $end\n$scope module i2c $end\n$var wire 1 ! scl $end\n$var wire 1 \" sda "
               "$end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n";
    }

    void add(std::ostream& out, const BusTransaction& transaction) override {
        using Kind = BusCondition::Kind;
        for (const auto& c : transaction.conditions) {
            long long t = std::max(cursor_, c.at.count() / unitNs_ + 1);
            switch (c.kind) {
                case Kind::Start:
                case Kind::RepeatedStart:
                    if (!scl_) {  // from the low clock after a byte: SDA up, then SCL up
                        set(out, t + setup_, scl_, sda_ = true);
                        set(out, t + half_, scl_ = true, sda_);
                        t += half_;
                    }
                    if (!sda_) set(out, t + setup_, scl_, sda_ = true);
                    set(out, t + half_, scl_, sda_ = false);
                    set(out, t + 2 * half_, scl_ = false, sda_);
                    cursor_ = t + 2 * half_;
                    break;
                case Kind::Byte:
                    for (int bit = 7; bit >= -1; --bit) {
                        bool level = bit >= 0 ? ((c.value >> bit) & 1) != 0 : !c.acked;
                        clockBit(out, t, level);
                        t += 2 * half_;
                    }
                    cursor_ = t;
                    break;
                case Kind::Stop:
                    if (scl_) {  // a STOP right after a START: take the clock low first
                        set(out, t + setup_, scl_ = false, sda_);
                        t += half_;
                    }
                    set(out, t + setup_, scl_, sda_ = false);
                    set(out, t + half_, scl_ = true, sda_);
                    set(out, t + 2 * half_, scl_, sda_ = true);
                    cursor_ = t + 2 * half_;
                    break;
            }
        }
    }

    // The idle bus for a few clocks after the last STOP: a decoder reports a condition once it has
    // seen the lines after it.
    void end(std::ostream& out) override {
        out << '#' << std::max(cursor_, shownTime_) + 4 * half_ << '\n';
    }

  private:
    void clockBit(std::ostream& out, long long t, bool level) {
        set(out, t + setup_, scl_, sda_ = level);
        set(out, t + half_, scl_ = true, sda_);
        set(out, t + 2 * half_, scl_ = false, sda_);
    }

    // Writes the lines' levels at `time`, only what changed.
    void set(std::ostream& out, long long time, bool scl, bool sda) {
        if (scl == shownScl_ && sda == shownSda_) return;
        if (time != shownTime_) out << '#' << time << '\n';
        shownTime_ = time;
        if (scl != shownScl_) out << (scl ? '1' : '0') << "!\n";
        if (sda != shownSda_) out << (sda ? '1' : '0') << "\"\n";
        shownScl_ = scl;
        shownSda_ = sda;
    }

    long long unitNs_ = 1000;
    long long half_ = 5;
    long long setup_ = 2;
    long long cursor_ = 0;
    long long shownTime_ = 0;
    bool scl_ = true, sda_ = true;
    bool shownScl_ = true, shownSda_ = true;
};

class JsonLinesFormat final : public CaptureFile::Format {
  public:
    void begin(std::ostream&) override {}
    void add(std::ostream& out, const BusTransaction& transaction) override {
        nlohmann::json messages = nlohmann::json::array();
        for (const auto& m : messagesOf(transaction))
            messages.push_back({{"address", m.address},
                                {"dir", m.read ? "r" : "w"},
                                {"length", m.bytes.size()},
                                {"bytes", m.bytes}});
        nlohmann::json entry = {
            {"time", isoTime(transaction.began)},
            {"us",
             std::chrono::duration_cast<std::chrono::microseconds>(transaction.duration).count()},
            {"messages", messages},
            {"ack", transaction.failed      ? "error"
                    : transaction.anyNack() ? "NACK"
                                            : "ACK"}};
        if (transaction.failed) entry["error"] = transaction.error;
        out << entry.dump() << '\n';
    }
};

}  // namespace

bool CaptureFile::knownFormat(const std::string& path) {
    return endsWith(path, ".vcd") || endsWith(path, ".jsonl");
}

CaptureFile::CaptureFile(const std::string& path, CaptureOptions options) : path_(path) {
    if (!(options.clockHz >= 1e3 && options.clockHz <= 5e6))
        throw CaptureError("capture clock " + std::to_string(options.clockHz) +
                           " Hz: the bus clocks at 1 kHz to 5 MHz");
    if (endsWith(path, ".vcd"))
        format_ = std::make_unique<VcdFormat>(options.clockHz);
    else if (endsWith(path, ".jsonl"))
        format_ = std::make_unique<JsonLinesFormat>();
    else
        throw CaptureError("capture " + path +
                           ": the name must end in .vcd (PulseView, sigrok-cli, GTKWave) or "
                           ".jsonl (one transaction a line)");
    out_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out_) throw CaptureError("capture " + path + ": cannot create the file");
    format_->begin(out_);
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
    format_->add(out_, transaction);
}

void CaptureFile::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    format_->end(out_);
    out_.flush();
    bool good = out_.good();
    out_.close();
    if (!good || out_.fail())
        throw CaptureError("capture " + path_ + ": could not be written whole");
}

}  // namespace kalo::capture
