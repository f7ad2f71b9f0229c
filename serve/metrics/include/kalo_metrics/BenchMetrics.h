#pragma once

// A bench's readings and bus traffic as Prometheus metrics, named by Prometheus's conventions
// (the kalo_ prefix, base units as suffixes, _total on counters, labels for the bench, the
// bridge, the chip and its address and nothing per transaction):
//
//   kalo_bridge_up                          1 while the bridge answers
//   kalo_chip_up{chip,address}              1 when the chip's last reading succeeded
//   kalo_chip_read_failures_total{chip,address}
//   kalo_<quantity>_<unit>{chip,address}    what each chip type measures (kalo/chips: its
//                                           measurements): kalo_temperature_celsius; the
//                                           converters' voltage is kalo_adc_volts
//   kalo_<quantity>_limit_<unit>{chip,address,limit}  its limits by name (th, t_os, ...):
//                                           kalo_temperature_limit_celsius
//   kalo_gpio_level{chip,address,pin}       the pins' levels, 0 or 1
//   kalo_gpio_output_level{chip,address,pin}  the output latches, where they can be read
//   kalo_i2c_transfers_total{result="ok|address_nack|data_nack|timeout|pec|other"}
//   kalo_i2c_transfer_duration_seconds      a histogram
//
// Every metric carries bench="NAME" and bridge="DEVICE". A reading that fails removes the chip's
// values (no stale value is scraped) and sets kalo_chip_up to 0. The registry and the text format
// are prometheus-cpp's.

#include <memory>
#include <string>

#include "kalo/Bridge.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::metrics {

class BenchMetrics {
  public:
    BenchMetrics(const std::string& bench, const std::string& bridge);
    ~BenchMetrics();
    BenchMetrics(const BenchMetrics&) = delete;
    BenchMetrics& operator=(const BenchMetrics&) = delete;

    /// A chip's reading (a poll loop's listener).
    void observe(const kalo::poll::Reading& reading);
    /// A transaction on the bridge (its transfer observer: quick, takes no lock of the bus).
    void observe(const kalo::TransferRecord& record);

    /// The text exposition format (version 0.0.4) of every metric now.
    std::string text() const;
    /// Its content type.
    static const char* contentType();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::metrics
