// `kalo serve --metrics [ADDR:]PORT`: the bench's readings and bus traffic for Prometheus at
// /metrics, on a port of its own, by the metrics' module (kalo_metrics/MetricsModule.h), which
// only this option loads. The readings come from the same poll loops as the web panel's and
// MQTT's.

#if KALO_HAVE_METRICS

#include <CLI/CLI.hpp>
#include <iostream>

#include "app/Module.h"
#include "kalo_metrics/MetricsModule.h"
#include "serve/BenchChips.h"
#include "serve/ListenAddress.h"
#include "serve/Serve.h"

namespace kalo::tool {

namespace {

// Filled by the command line parser and read by the extension's other two functions: one asks
// whether --metrics was given, the other starts the metrics.
struct MetricsOptions {
    std::string address;  // [ADDR:]PORT; empty: no metrics
    bool allowRemote = false;
} metricsOptions;

const Module kMetricsModule{kalo::metrics::kMetricsModuleFileName, KALO_METRICS_MODULE_FROM_BUILD,
                            kalo::metrics::kStartMetricsSymbol, "the metrics (--metrics)"};

std::function<void()> startMetrics(ServeContext& context) {
    const auto& o = metricsOptions;
    if (o.address.empty()) return {};
    ListenAddress address = parseListenAddress(o.address, "--metrics");
    requireLoopbackUnless(address, o.allowRemote, "--metrics", o.address, "--metrics-allow-remote");
    kalo::metrics::MetricsServeOptions options;
    options.host = address.host;
    options.port = address.port;
    options.bench = benchName();
    options.bridge = bridgeLabel(context.bus);
    options.chips = benchChips(context.bus.simulated());
    options.interval = benchInterval();
    const auto start = moduleEntry<kalo::metrics::StartMetrics>(kMetricsModule);
    std::shared_ptr<kalo::metrics::ServedMetrics> served;
    try {
        served.reset(start(sharedPoller(context.bus), context.bus.transfers(), options));
    } catch (const std::runtime_error& e) {
        throw ToolError("--metrics " + o.address + ": " + e.what());
    }
    if (!address.loopback())
        std::cerr << "kalo serve: WARNING: the metrics listen on " << address.host << ":"
                  << served->port() << ", reachable from other machines\n";
    std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    std::cout << "kalo serve: metrics at http://" << host << ":" << served->port() << "/metrics"
              << std::endl;
    return [served] { served->stop(); };
}

// Hooks the metrics into `kalo serve`. The last function lets --metrics alone count as serving, so
// no default socket is made for it.
RegisterServeExtension metricsExtension(ServeExtension{
    [](CLI::App& serve) {
        serve
            .add_option("--metrics", metricsOptions.address,
                        "Serve Prometheus metrics at http://[ADDR:]PORT/metrics (127.0.0.1 "
                        "unless ADDR is given; port 0 picks a free one)")
            ->type_name("[ADDR:]PORT");
        serve.add_flag("--metrics-allow-remote", metricsOptions.allowRemote,
                       "Let --metrics listen on an address other machines reach");
    },
    startMetrics,
    [] { return !metricsOptions.address.empty(); },
});

}  // namespace

}  // namespace kalo::tool

#endif  // KALO_HAVE_METRICS
