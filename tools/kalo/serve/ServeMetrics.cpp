// `kalo serve --metrics [ADDR:]PORT`: the bench's readings and bus traffic for Prometheus at
// /metrics, served by the project's HTTP front layer (kalo_http) on a port of its own. The text
// comes from the metrics' registry, never from the bus: a scraper, however slow or frequent,
// costs the bus nothing.

#if KALO_HAVE_METRICS

#include <CLI/CLI.hpp>
#include <iostream>

#include "kalo_http/HttpServer.h"
#include "kalo_metrics/BenchMetrics.h"
#include "serve/BenchChips.h"
#include "serve/ListenAddress.h"
#include "serve/Serve.h"

namespace kalo::tool {

namespace {

struct MetricsOptions {
    std::string address;  // [ADDR:]PORT; empty: no metrics
    bool allowRemote = false;
} metricsOptions;

struct RunningMetrics {
    std::unique_ptr<kalo::metrics::BenchMetrics> metrics;
    kalo::ObserverFanOut<kalo::poll::Reading>::Subscription readings;
    kalo::ObserverFanOut<kalo::TransferRecord>::Subscription transfers;
    std::unique_ptr<kalo::http::Server> server;
};

std::function<void()> startMetrics(ServeContext& context) {
    const auto& o = metricsOptions;
    if (o.address.empty()) return {};
    ListenAddress address = parseListenAddress(o.address, "--metrics");
    requireLoopbackUnless(address, o.allowRemote, "--metrics", o.address, "--metrics-allow-remote");
    auto running = std::make_shared<RunningMetrics>();
    running->metrics =
        std::make_unique<kalo::metrics::BenchMetrics>(benchName(), bridgeLabel(context.bus));
    auto* metrics = running->metrics.get();
    running->readings = benchPoller(context.bus).listen([metrics](const kalo::poll::Reading& r) {
        metrics->observe(r);
    });
    running->transfers = context.bus.transfers().add(
        [metrics](const kalo::TransferRecord& r) { metrics->observe(r); });

    kalo::http::ServerOptions serverOptions;
    serverOptions.host = address.host;
    serverOptions.port = address.port;
    serverOptions.workers = 2;
    running->server = std::make_unique<kalo::http::Server>(serverOptions);
    running->server->mount(
        "/metrics",
        [metrics](const kalo::http::Request& request, kalo::http::Response& response) {
            if (request.method != "GET" && request.method != "HEAD") {
                response.set(405, "only GET\n", "text/plain; charset=utf-8");
                response.setHeader("Allow", "GET, HEAD");
                return;
            }
            response.set(200, metrics->text(), kalo::metrics::BenchMetrics::contentType());
        },
        // Read-only, and answered from memory: a scraper needs no token.
        [](const kalo::http::Request&) { return true; });
    try {
        running->server->start();
    } catch (const std::runtime_error& e) {
        throw ToolError("--metrics " + o.address + ": " + e.what());
    }
    if (!address.loopback())
        std::cerr << "kalo serve: WARNING: the metrics listen on " << address.host << ":"
                  << running->server->port() << ", reachable from other machines\n";
    std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    std::cout << "kalo serve: metrics at http://" << host << ":" << running->server->port()
              << "/metrics" << std::endl;
    return [running] {
        running->server->stop();
        running->readings.reset();
        running->transfers.reset();
    };
}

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
