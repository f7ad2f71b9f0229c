// libkalo_metrics_exporter.so: a bench's metrics at /metrics behind the one entry point of
// kalo_metrics/MetricsModule.h. The text comes from the metrics' registry, never from the bus: a
// scraper, however slow or frequent, costs the bus nothing.

#include <algorithm>
#include <memory>

#include "kalo_http/HttpServer.h"
#include "kalo_metrics/BenchMetrics.h"
#include "kalo_metrics/MetricsModule.h"

namespace kalo::metrics {

namespace {

class ModuleMetrics final : public ServedMetrics {
  public:
    ModuleMetrics(kalo::poll::ChipPoller& poller,
                  kalo::ObserverFanOut<kalo::TransferRecord>& transfers,
                  const MetricsServeOptions& options)
        : chips_(options.chips), metrics_(options.bench, options.bridge) {
        readings_ = poller.listen([this](const kalo::poll::Reading& r) {
            // The poller reads the chips of other front ends too (the web panel's).
            if (std::find(chips_.begin(), chips_.end(), r.chip) != chips_.end())
                metrics_.observe(r);
        });
        transfers_ = transfers.add([this](const kalo::TransferRecord& r) { metrics_.observe(r); });
        for (const auto& chip : chips_) watches_.push_back(poller.watch(chip, options.interval));

        kalo::http::ServerOptions serverOptions;
        serverOptions.host = options.host;
        serverOptions.port = options.port;
        serverOptions.workers = 2;
        server_ = std::make_unique<kalo::http::Server>(serverOptions);
        server_->mount(
            "/metrics",
            [this](const kalo::http::Request& request, kalo::http::Response& response) {
                if (request.path != "/metrics") {
                    response.set(404, "the metrics are at /metrics\n", "text/plain; charset=utf-8");
                    return;
                }
                if (request.method != "GET" && request.method != "HEAD") {
                    response.set(405, "only GET\n", "text/plain; charset=utf-8");
                    response.setHeader("Allow", "GET, HEAD");
                    return;
                }
                response.set(200, metrics_.text(), BenchMetrics::contentType());
            },
            // Read-only, and answered from memory: a scraper needs no token.
            [](const kalo::http::Request&) { return true; });
        server_->start();
    }
    ~ModuleMetrics() override { stop(); }

    int port() const override { return server_->port(); }

    void stop() override {
        server_->stop();
        watches_.clear();
        readings_.reset();
        transfers_.reset();
    }

  private:
    std::vector<kalo::poll::PolledChip> chips_;
    BenchMetrics metrics_;
    kalo::ObserverFanOut<kalo::poll::Reading>::Subscription readings_;
    kalo::ObserverFanOut<kalo::TransferRecord>::Subscription transfers_;
    std::vector<kalo::poll::ChipPoller::Watch> watches_;
    std::unique_ptr<kalo::http::Server> server_;
};

}  // namespace

}  // namespace kalo::metrics

extern "C" __attribute__((visibility("default"))) kalo::metrics::ServedMetrics* kalo_metrics_start(
    kalo::poll::ChipPoller& poller, kalo::ObserverFanOut<kalo::TransferRecord>& transfers,
    const kalo::metrics::MetricsServeOptions& options) {
    return new kalo::metrics::ModuleMetrics(poller, transfers, options);
}

// The entry point has the type the loader expects.
[[maybe_unused]] static constexpr kalo::metrics::StartMetrics kEntryPoint = &kalo_metrics_start;
