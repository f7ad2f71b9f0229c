// libkalo_web_panel.so: the web panel behind the one entry point of kalo_web/WebPanelModule.h.

#include "kalo_web/WebPanelModule.h"

namespace kalo::web {

namespace {

class ModulePanel final : public ServedPanel {
  public:
    ModulePanel(kalo::Bridge& bridge, const WebPanelOptions& options) : panel_(bridge, options) {}
    void start() { panel_.start(); }
    int port() const override { return panel_.port(); }
    std::string url() const override { return panel_.url(); }
    void stop() override { panel_.stop(); }

  private:
    WebPanel panel_;
};

}  // namespace

}  // namespace kalo::web

extern "C" __attribute__((visibility("default"))) kalo::web::ServedPanel* kalo_web_start_panel(
    kalo::Bridge& bridge, const kalo::web::WebPanelOptions& options) {
    auto panel = std::make_unique<kalo::web::ModulePanel>(bridge, options);
    panel->start();
    return panel.release();
}

// The entry point has the type the loader expects.
[[maybe_unused]] static constexpr kalo::web::StartPanel kEntryPoint = &kalo_web_start_panel;
