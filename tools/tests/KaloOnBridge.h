#pragma once

// The tool's test fixture: a simulated bridge on a pseudo-terminal, which the tool opens as it
// would a real one (--port PATH), and whose chips a test sets and inspects.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "RunTool.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::tool::test {

using nlohmann::json;
using sim::SimulatedBridge;

inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A simulated bridge with the default chips on a pseudo-terminal, and every command it serves.
class KaloOnBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        bridge = SimulatedBridge::Builder()
                     .withDefaultChips()
                     .timeScale(0.05)
                     .trace([this](const sim::TraceEntry& e) {
                         std::lock_guard lock(mutex);
                         served.push_back(e.command);
                     })
                     .build();
    }

    RunResult kalo(const std::vector<std::string>& args) {
        {
            std::lock_guard lock(mutex);
            served.clear();
        }
        return runKalo(concat({"--port", bridge->devicePath()}, args));
    }
    RunResult kalo(const std::vector<std::string>& args, const RunOptions& options) {
        {
            std::lock_guard lock(mutex);
            served.clear();
        }
        return runKalo(concat({"--port", bridge->devicePath()}, args), options);
    }

    std::vector<std::vector<std::uint8_t>> commands() {
        std::lock_guard lock(mutex);
        return served;
    }

    // The bridge ends first: its thread calls the trace hook, which uses the members above it.
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> served;
    std::unique_ptr<SimulatedBridge> bridge;
};

inline std::string hexText(std::uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value);
    return buffer;
}

inline std::string temporaryFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kalo_tool_test_" + std::to_string(getpid()) + "_" + name))
        .string();
}

}  // namespace kalo::tool::test
