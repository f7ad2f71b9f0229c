// The interrupt (SIGINT, SIGTERM) that ends a command that watches.

#include <atomic>
#include <csignal>

#include "app/Tool.h"

namespace kalo::tool {

namespace {

std::atomic<bool> interruptFlag{false};

extern "C" void onInterrupt(int) {
    interruptFlag.store(true);
}

}  // namespace

bool interrupted() {
    return interruptFlag.load();
}

void installInterruptHandler() {
    interruptFlag.store(false);
#if defined(_WIN32)
    // Ctrl+C reaches a console program as SIGINT through the C runtime.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

}  // namespace kalo::tool
