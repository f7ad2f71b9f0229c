#pragma once

// The metrics served over HTTP as a module of their own (libkalo_metrics_exporter.so), for a
// program that serves them only now and then: prometheus-cpp and the HTTP server are libraries
// that a program linking them loads at every start. Such a program loads the module with
// dlopen() when it is asked to serve metrics, finds kStartMetricsSymbol with dlsym(), and drives
// the server through ServedMetrics, whose virtual calls need no symbol of the module at link time.

#include <chrono>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/ObserverFanOut.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::metrics {

struct MetricsServeOptions {
    /// Where /metrics is served: an address literal or "localhost"; port 0 picks a free one.
    std::string host = "127.0.0.1";
    int port = 0;
    /// The labels every metric carries (BenchMetrics.h).
    std::string bench;
    std::string bridge;
    /// The chips watched for their readings, and how often each is read.
    std::vector<kalo::poll::PolledChip> chips;
    std::chrono::milliseconds interval{1000};
};

/// Metrics being served, as the module hands them over. Deleting them stops them.
class ServedMetrics {
  public:
    virtual ~ServedMetrics() = default;
    virtual int port() const = 0;
    virtual void stop() = 0;
};

/// The module's entry point: watches the chips on `poller` and the transactions on `transfers`
/// (both must outlive the metrics) and serves them at /metrics. Throws std::runtime_error when
/// the address cannot be had.
using StartMetrics = ServedMetrics* (*)(kalo::poll::ChipPoller& poller,
                                        kalo::ObserverFanOut<kalo::TransferRecord>& transfers,
                                        const MetricsServeOptions& options);

inline constexpr const char* kStartMetricsSymbol = "kalo_metrics_start";
inline constexpr const char* kMetricsModuleFileName = "libkalo_metrics_exporter.so";

}  // namespace kalo::metrics
