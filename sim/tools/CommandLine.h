#pragma once

// The command line of kalo-sim: its options, their defaults and their help (--help, which is also
// the source of the kalo-sim(1) manual page).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kalo_simtext/BenchText.h"

namespace kalo::sim::program {

/// Exit status of a bad command line.
inline constexpr int kExitUsage = 2;

struct Options {
    /// The chips, in the order given; none means the default population.
    std::vector<kalo::sim::text::ChipSpec> chips;
    std::string link;
    bool pace = false;
    bool trace = false;
    double timeScale = 1.0;
    std::size_t rxBuffer = 0;  // 0: unbounded
    std::chrono::microseconds busTime{0};
    std::chrono::microseconds latency{0};
    /// What the chips sense at start, to be set once the bridge is built.
    struct Sensed {
        kalo::sim::text::SenseSpec spec;
        std::string given;  // the option as given, for a message: "--sense 0x48:temperature=30"
    };
    std::vector<Sensed> sensed;
    bool commands = false;
    /// --replay FILE: the bus of a recording in place of the chips.
    std::string replay;
    bool strict = false;
    bool perAddress = false;
    /// --chip registers@ADDR:FILE: the image a registers chip (chips[chip]) starts with.
    struct Image {
        std::size_t chip;
        std::string file;
        std::string words;  // "", "be" or "le"
    };
    std::vector<Image> images;
};

/// The options of the command line; or, after --help, --version or a bad command line (reported on
/// standard error), the status to exit with.
std::variant<Options, int> parseCommandLine(int argc, char** argv);

/// Reports a bad command line found after parsing ("kalo-sim: MESSAGE" and where the help is) and
/// returns kExitUsage.
int usageFailure(const std::string& message);

}  // namespace kalo::sim::program
