#include "Waveform.h"

#include <algorithm>
#include <cmath>

namespace kalo::capture {

Waveform::Waveform(double clockHz, Sink sink) : sink_(std::move(sink)) {
    double periodNs = 1e9 / clockHz;
    for (long long unit : {1000LL, 100LL, 10LL}) {
        tickNs_ = unit;
        if (periodNs / 4 >= static_cast<double>(unit)) break;
    }
    half_ = std::max(2LL, std::llround(periodNs / 2 / static_cast<double>(tickNs_)));
    setup_ = half_ / 2;
}

void Waveform::add(const BusTransaction& transaction) {
    using Kind = BusCondition::Kind;
    for (const auto& c : transaction.conditions) {
        long long t = std::max(cursor_, c.at.count() / tickNs_ + 1);
        switch (c.kind) {
            case Kind::Start:
            case Kind::RepeatedStart:
                if (!scl_) {  // from the low clock after a byte: SDA up, then SCL up
                    set(t + setup_, scl_, sda_ = true);
                    set(t + half_, scl_ = true, sda_);
                    t += half_;
                }
                if (!sda_) set(t + setup_, scl_, sda_ = true);
                set(t + half_, scl_, sda_ = false);
                set(t + 2 * half_, scl_ = false, sda_);
                cursor_ = t + 2 * half_;
                break;
            case Kind::Byte:
                // No START before it (an idle bus): SDA may change only while SCL is low, or a
                // decoder sees a START or a STOP.
                if (scl_) {
                    set(t + setup_, scl_ = false, sda_);
                    t += half_;
                }
                for (int bit = 7; bit >= -1; --bit) {
                    bool level = bit >= 0 ? ((c.value >> bit) & 1) != 0 : !c.acked;
                    clockBit(t, level);
                    t += 2 * half_;
                }
                cursor_ = t;
                break;
            case Kind::Stop:
                if (scl_) {  // a STOP on an idle bus, or after a STOP: take the clock low first
                    set(t + setup_, scl_ = false, sda_);
                    t += half_;
                }
                set(t + setup_, scl_, sda_ = false);
                set(t + half_, scl_ = true, sda_);
                set(t + 2 * half_, scl_, sda_ = true);
                cursor_ = t + 2 * half_;
                break;
        }
    }
}

long long Waveform::end() const {
    return std::max(cursor_, lastChange_) + 4 * half_;
}

void Waveform::clockBit(long long t, bool level) {
    set(t + setup_, scl_, sda_ = level);
    set(t + half_, scl_ = true, sda_);
    set(t + 2 * half_, scl_ = false, sda_);
}

void Waveform::set(long long tick, bool scl, bool sda) {
    if (scl == shownScl_ && sda == shownSda_) return;
    shownScl_ = scl;
    shownSda_ = sda;
    lastChange_ = tick;
    sink_(tick, scl, sda);
}

}  // namespace kalo::capture
