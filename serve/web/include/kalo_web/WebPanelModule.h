#pragma once

// The web panel as a module of its own (libkalo_web_panel.so), for a program that serves HTTP
// only now and then: the panel, its server and its page are code that a program linking them
// loads and initialises at every start. Such a program loads the module with
// dlopen() when it is asked to serve, finds kStartPanelSymbol with dlsym(), and drives the
// panel through ServedPanel, whose virtual calls need no symbol of the module at link time.

#include <memory>
#include <string>

#include "kalo/Bridge.h"
#include "kalo_web/WebPanel.h"

namespace kalo::web {

/// A started panel, as the module hands it over. Deleting it stops it.
class ServedPanel {
  public:
    virtual ~ServedPanel() = default;
    virtual int port() const = 0;
    virtual std::string url() const = 0;
    virtual void stop() = 0;
};

/// The module's entry point: makes and starts a panel on `bridge`, as WebPanel::start() does
/// (throwing std::runtime_error when the address cannot be had).
using StartPanel = ServedPanel* (*)(kalo::Bridge& bridge, const WebPanelOptions& options);

inline constexpr const char* kStartPanelSymbol = "kalo_web_start_panel";
inline constexpr const char* kModuleFileName = "libkalo_web_panel.so";

}  // namespace kalo::web
