// `kalo serve --http [ADDR:]PORT`: the web panel joins the bus server, on the same bridge and the
// same poll loops as the metrics and MQTT, for as long as it serves (or alone, without --socket).

#if KALO_HAVE_WEB

#include "app/SimulatedBench.h"
#include "kalo_web/WebPanelModule.h"
#include "serve/BenchChips.h"
#include "serve/Serve.h"
#include "serve/WebServe.h"

namespace kalo::tool {

namespace {

WebServeOptions webOptions;

RegisterServeExtension webPanel(ServeExtension{
    [](CLI::App& serve) { addWebServeOptions(serve, webOptions); },
    [](ServeContext& context) -> std::function<void()> {
        if (webOptions.http.empty()) return {};
        // The panel reads its chips through the same loops as the metrics and MQTT, and leaves
        // reopening the bridge to the served bridge's keeper, which does it for every service.
        ServedBridge& bus = context.bus;
        std::shared_ptr<kalo::web::ServedPanel> panel =
            startWebPanel(webOptions, bus.bridge(), bus.bench(), &bus.transfers(),
                          &sharedPoller(bus), [&bus] { return bus.keeper().reopen(); });
        return [panel] { panel->stop(); };
    },
    [] { return !webOptions.http.empty(); },
});

}  // namespace

}  // namespace kalo::tool

#endif  // KALO_HAVE_WEB
