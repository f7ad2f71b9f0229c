#include "kalo_metrics/BenchMetrics.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "kalo/Errno.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo_i2ctext/Numbers.h"

namespace kalo::metrics {

namespace {

const char* transferResult(const kalo::Error* error) {
    if (error == nullptr) return "ok";
    switch (error->number()) {
        case kalo::TRANSFER_ADDRESS_NACK:
            return "address_nack";
        case kalo::TRANSFER_DATA_NACK:
            return "data_nack";
        case kalo::SERIAL_COMMUNICATION_TIMEOUT:
        case kalo::TRANSFER_TIMEOUT:
            return "timeout";
        case kalo::TRANSFER_PEC_MISMATCH:
            return "pec";
        default:
            return "other";
    }
}

bool linkFailure(const kalo::Error* error) {
    return error != nullptr && kalo::bridgeUnreachable(error->number());
}

// The metric of a measured quantity, by Prometheus's conventions: kalo_<quantity>_<unit>, and for
// its limits kalo_<quantity>_limit_<unit>. The converters' voltage keeps the name it was first
// published under.
struct QuantityMetric {
    std::string_view quantity;
    const char* name;
    const char* help;
};
constexpr QuantityMetric kNamedBefore[] = {
    {"temperature", "kalo_temperature_celsius", "The thermometer's temperature"},
    {"voltage", "kalo_adc_volts", "The converter's input, for the supply it was given"},
};

// A unit's name as a metric gives it: its base unit where it is none itself (hectopascals are
// given in pascals), and the value in that unit.
std::string_view metricUnit(const kalo::chips::Unit& unit) {
    return unit.baseName.empty() ? unit.name : unit.baseName;
}

double inMetricUnit(const kalo::chips::Unit& unit, double value) {
    return unit.baseName.empty() ? value : value * unit.inBase;
}

// A quantity its type measures more than once (a current monitor's shunt and bus voltages) is
// named by each measurement instead, so that one does not hide the other under the same labels.
bool measuredOnce(const kalo::chips::ChipType& type, const kalo::chips::Measurement& m) {
    return std::ranges::count_if(type.measurements, [&](const kalo::chips::Measurement& other) {
               return other.quantity == m.quantity;
           }) == 1;
}

std::string_view metricStem(const kalo::chips::ChipType& type, const kalo::chips::Measurement& m) {
    return measuredOnce(type, m) ? m.quantity : m.name;
}

std::string metricName(const kalo::chips::ChipType& type, const kalo::chips::Measurement& m) {
    if (measuredOnce(type, m))
        for (const auto& named : kNamedBefore)
            if (named.quantity == m.quantity) return named.name;
    return "kalo_" + std::string(metricStem(type, m)) + "_" + std::string(metricUnit(m.unit));
}

std::string metricHelp(const kalo::chips::ChipType& type, const kalo::chips::Measurement& m) {
    if (measuredOnce(type, m))
        for (const auto& named : kNamedBefore)
            if (named.quantity == m.quantity) return named.help;
    return std::string(m.title) + ", in " + std::string(metricUnit(m.unit));
}

}  // namespace

struct BenchMetrics::Impl {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    prometheus::Labels bench;
    prometheus::Family<prometheus::Gauge>* bridgeUp;
    prometheus::Family<prometheus::Gauge>* chipUp;
    prometheus::Family<prometheus::Counter>* readFailures;
    // The families of the measured quantities and their limits, by metric name, made as the
    // chips that measure them are first read.
    std::map<std::string, prometheus::Family<prometheus::Gauge>*> measured;
    prometheus::Family<prometheus::Gauge>* level;
    prometheus::Family<prometheus::Gauge>* outputLevel;
    prometheus::Family<prometheus::Counter>* transfers;
    prometheus::Family<prometheus::Counter>* probes;
    prometheus::Histogram* duration;
    prometheus::Gauge* up;

    // Held while a chip's values change and while they are collected: a scrape never sees a
    // chip whose values are being replaced, which Prometheus would take for gone.
    mutable std::mutex mutex;
    // The value gauges each chip has now, removed when a reading fails.
    std::map<kalo::poll::PolledChip,
             std::vector<std::pair<prometheus::Family<prometheus::Gauge>*, prometheus::Gauge*>>>
        values;

    template <class Builder>
    auto& family(Builder builder, const std::string& name, const std::string& help) {
        return builder.Name(name).Help(help).Labels(bench).Register(*registry);
    }

    prometheus::Family<prometheus::Gauge>* measuredFamily(const std::string& name,
                                                          const std::string& help) {
        auto [it, fresh] = measured.try_emplace(name, nullptr);
        if (fresh) it->second = &family(prometheus::BuildGauge(), name, help);
        return it->second;
    }
};

BenchMetrics::BenchMetrics(const std::string& bench, const std::string& bridge)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.bench = {{"bench", bench}, {"bridge", bridge}};
    m.bridgeUp = &m.family(prometheus::BuildGauge(), "kalo_bridge_up",
                           "1 while the bridge answers, 0 when its link failed");
    m.chipUp = &m.family(prometheus::BuildGauge(), "kalo_chip_up",
                         "1 when the chip's last reading succeeded, 0 when it failed");
    m.readFailures = &m.family(prometheus::BuildCounter(), "kalo_chip_read_failures_total",
                               "Readings of the chip that failed");
    m.level = &m.family(prometheus::BuildGauge(), "kalo_gpio_level",
                        "The level of the expander's pin, 0 or 1");
    m.outputLevel = &m.family(prometheus::BuildGauge(), "kalo_gpio_output_level",
                              "The output latch of the expander's pin, 0 or 1");
    m.transfers = &m.family(prometheus::BuildCounter(), "kalo_i2c_transfers_total",
                            "I2C transactions on the bridge, by how they ended; probes apart");
    m.probes = &m.family(prometheus::BuildCounter(), "kalo_i2c_probes_total",
                         "Probes of an address (a bus scan's), by how they ended: address_nack "
                         "is no chip there, an answer rather than a failure");
    m.duration =
        &m.family(prometheus::BuildHistogram(), "kalo_i2c_transfer_duration_seconds",
                  "How long each I2C transaction took")
             .Add({}, prometheus::Histogram::BucketBoundaries{0.0002, 0.0005, 0.001, 0.002, 0.005,
                                                              0.01, 0.02, 0.05, 0.1, 0.5});
    m.up = &m.bridgeUp->Add({});
    for (const char* result : {"ok", "address_nack", "data_nack", "timeout", "pec", "other"}) {
        m.transfers->Add({{"result", result}});
        m.probes->Add({{"result", result}});
    }
}

BenchMetrics::~BenchMetrics() = default;

void BenchMetrics::observe(const kalo::poll::Reading& r) {
    Impl& m = *impl_;
    prometheus::Labels chip{{"chip", r.chip.type}, {"address", i2ctext::hex2(r.chip.address)}};
    if (r.chip.mux) {
        // Two chips at one address behind two channels: the channel tells them apart.
        chip["mux"] = i2ctext::hex2(*r.chip.mux);
        chip["channel"] = std::to_string(r.chip.channel);
    }
    std::lock_guard lock(m.mutex);
    auto& kept = m.values[r.chip];
    for (auto [family, gauge] : kept) family->Remove(gauge);
    kept.clear();
    m.chipUp->Add(chip).Set(r.ok ? 1 : 0);
    m.readFailures->Add(chip);
    if (!r.ok) {
        m.readFailures->Add(chip).Increment();
        if (r.bridgeDown) m.up->Set(0);
        return;
    }
    m.up->Set(1);
    auto set = [&](prometheus::Family<prometheus::Gauge>* family, prometheus::Labels labels,
                   double value) {
        auto& gauge = family->Add(labels);
        gauge.Set(value);
        kept.emplace_back(family, &gauge);
    };
    const auto* type = kalo::chips::findChipType(r.chip.type);
    if (type == nullptr) return;
    // What the chip type declares it measures, its limits and its pins: nothing by chip name.
    for (const auto& measurement : type->measurements) {
        const auto value = r.value(measurement.name);
        if (measurement.quantity.empty() || !value) continue;
        set(m.measuredFamily(metricName(*type, measurement), metricHelp(*type, measurement)), chip,
            inMetricUnit(measurement.unit, *value));
    }
    for (const auto& limit : type->limits) {
        const auto* measurement = kalo::chips::findMeasurement(*type, limit.measurement);
        const auto value = r.value(limit.name);
        // A limit of a value not published on its own (a converter's code) is left out with it.
        if (measurement == nullptr || measurement->quantity.empty() || !value) continue;
        auto labels = chip;
        labels["limit"] = std::string(limit.name);
        set(m.measuredFamily("kalo_" + std::string(metricStem(*type, *measurement)) + "_limit_" +
                                 std::string(metricUnit(measurement->unit)),
                             "The limits the chip compares its " +
                                 std::string(measurement->quantity) + " with, by name"),
            labels, inMetricUnit(measurement->unit, *value));
    }
    const auto& pins = type->pins;
    auto eachPin = [&](prometheus::Family<prometheus::Gauge>* family, std::string_view name) {
        const auto value = r.value(name);
        if (name.empty() || !value) return;
        const auto bits = static_cast<unsigned>(*value);
        for (int pin = 0; pin < pins.count; ++pin) {
            auto labels = chip;
            labels["pin"] = std::to_string(pin);
            set(family, labels, (bits >> pin) & 1);
        }
    };
    eachPin(m.level, pins.name);
    eachPin(m.outputLevel, pins.latch);
}

void BenchMetrics::observe(const kalo::TransferRecord& record) {
    Impl& m = *impl_;
    (record.probe ? m.probes : m.transfers)
        ->Add({{"result", transferResult(record.error)}})
        .Increment();
    m.duration->Observe(std::chrono::duration<double>(record.duration).count());
    m.up->Set(linkFailure(record.error) ? 0 : 1);
}

std::string BenchMetrics::text() const {
    std::vector<prometheus::MetricFamily> families;
    {
        std::lock_guard lock(impl_->mutex);
        families = impl_->registry->Collect();
    }
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}

const char* BenchMetrics::contentType() {
    return "text/plain; version=0.0.4; charset=utf-8";
}

}  // namespace kalo::metrics
