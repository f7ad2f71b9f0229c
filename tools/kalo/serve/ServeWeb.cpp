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
        // The panel reads its chips through the same loops as the metrics and MQTT.
        std::shared_ptr<kalo::web::ServedPanel> panel =
            startWebPanel(webOptions, context.bus.bridge(), context.bus.bench(),
                          &context.bus.transfers(), &sharedPoller(context.bus));
        return [panel] { panel->stop(); };
    },
    [] { return !webOptions.http.empty(); },
});

}  // namespace

}  // namespace kalo::tool

#endif  // KALO_HAVE_WEB
