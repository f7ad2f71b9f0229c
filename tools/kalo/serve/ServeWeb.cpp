// `kalo serve --http [ADDR:]PORT`: the web panel joins the bus server, on the same bridge, for
// as long as it serves (or alone, without --socket).

#if KALO_HAVE_WEB

#include "app/SimulatedBench.h"
#include "kalo_web/WebPanelModule.h"
#include "serve/Serve.h"
#include "serve/WebServe.h"

namespace kalo::tool {

namespace {

WebServeOptions webOptions;

RegisterServeExtension webPanel(ServeExtension{
    [](CLI::App& serve) { addWebServeOptions(serve, webOptions); },
    [](ServeContext& context) -> std::function<void()> {
        std::shared_ptr<kalo::web::ServedPanel> panel = startWebPanel(
            webOptions, context.bus.bridge(), context.bus.bench(), &context.bus.transfers());
        if (!panel) return {};
        return [panel] { panel->stop(); };
    },
    [] { return !webOptions.http.empty(); },
});

}  // namespace

}  // namespace kalo::tool

#endif  // KALO_HAVE_WEB
