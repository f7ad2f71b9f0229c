#pragma once

// The two clients every comparison runs side by side: the library (a port opened on a bridge
// and a bus master on it) and the floor client, and the DS1631 temperature read done by each.

#include <benchmark/benchmark.h>

#include "Peers.h"
#include "Servers.h"
#include "kalo/kalo.h"

namespace kalo::bench {

struct Library {
    explicit Library(Line line) {
        serverPath(line);
        serialPort.CommunicationPort_OpenByPortNumber(line);
    }
    clsSerialPort_v100 serialPort;
    clsVantor_v100 bus;
};

struct Floor {
    explicit Floor(Line line) : client(serverPath(line)) {}
    void exchange(std::initializer_list<std::uint8_t> command, std::size_t replyLength) {
        std::uint8_t out[2];
        std::size_t n = 0;
        for (auto b : command) out[n++] = b;
        client.exchange(out, n, reply, replyLength);
    }
    FloorClient client;
    std::uint8_t reply[2] = {};
};

/// A DS1631 temperature read at 0x48 by the floor client: the eight exchanges of the driver's
/// two-byte read, 11 bytes out and 13 back.
inline void floorTemperatureRead(FloorClient& client) {
    struct Step {
        std::uint8_t out[2];
        std::size_t outLength, replyLength;
    };
    static constexpr Step kSteps[] = {{{0x80}, 1, 1}, {{0x91, 0x90}, 2, 2}, {{0x91, 0xAA}, 2, 2},
                                      {{0x81}, 1, 1}, {{0x91, 0x91}, 2, 2}, {{0xA1}, 1, 2},
                                      {{0xA2}, 1, 2}, {{0x82}, 1, 1}};
    std::uint8_t reply[2];
    for (const Step& step : kSteps)
        client.exchange(step.out, step.outLength, reply, step.replyLength);
    benchmark::DoNotOptimize(reply);
}

/// The same read by the library's driver.
class LibraryTemperatureRead {
  public:
    explicit LibraryTemperatureRead(Line line) : library_(line) {}
    void operator()() { benchmark::DoNotOptimize(thermometer_.Register_Temperature_Read()); }

  private:
    Library library_;
    clsDS1631_v100 thermometer_;
};

}  // namespace kalo::bench
