// The exchange against the minimal responder, beside the floor client doing the same exchange:
// at full speed, against a responder that takes 1 ms, and on a line paced at 115200 8N1.

#include <memory>

#include "Measure.h"
#include "Peers.h"
#include "kalo/kalo.h"

namespace kalo::bench {

namespace {

// One responder of each kind for the whole run, each on a port number of its own.
constexpr std::uint8_t kPlainPort = 1;
constexpr std::uint8_t kSlowPort = 2;
constexpr std::uint8_t kPacedPort = 3;

const std::string& responderPath(std::uint8_t port) {
    static Responder plain({});
    static Responder slow({"--delay-us", "1000"});
    static Responder paced({"--baud", "115200"});
    static bool mapped = [] {
        MapCommunicationPort(kPlainPort, plain.path());
        MapCommunicationPort(kSlowPort, slow.path());
        MapCommunicationPort(kPacedPort, paced.path());
        return true;
    }();
    (void)mapped;
    return port == kPlainPort ? plain.path() : port == kSlowPort ? slow.path() : paced.path();
}

// The library's side: the port opened on a responder and a bus master on it.
struct Library {
    explicit Library(std::uint8_t port) {
        responderPath(port);
        serialPort.CommunicationPort_OpenByPortNumber(port);
    }
    clsSerialPort_v100 serialPort;
    clsVantor_v100 bus;
};

// A DS1631 temperature read at address 0x48: the eight exchanges of the driver's two-byte read.
void libraryTemperatureRead(clsVantor_v100& bus) {
    bus.StartCondition();
    bus.SendByte_WithSlave_ACK_Check(0x90);
    bus.SendByte_WithSlave_ACK_Check(0xAA);
    bus.RepeatedStartCondition();
    bus.SendByte_WithSlave_ACK_Check(0x91);
    benchmark::DoNotOptimize(bus.ReceiveByte_WithMasterACK());
    benchmark::DoNotOptimize(bus.ReceiveByte_WithMasterNACK());
    bus.StopCondition();
}

void floorTemperatureRead(FloorClient& client) {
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

void floorExchange(benchmark::State& state, std::uint8_t port, std::uint8_t command,
                   std::size_t replyLength) {
    FloorClient client(responderPath(port));
    std::uint8_t reply[2];
    measure(state, [&] { client.exchange(&command, 1, reply, replyLength); });
}

// --- at full speed -------------------------------------------------------------------------

void Floor_1ByteReply(benchmark::State& state) {
    floorExchange(state, kPlainPort, 0x80, 1);
}
void Library_StartCondition(benchmark::State& state) {
    Library library(kPlainPort);
    measure(state, [&] { library.bus.StartCondition(); });
}
void Floor_2ByteReply(benchmark::State& state) {
    floorExchange(state, kPlainPort, 0xA1, 2);
}
void Library_ReceiveByte_WithMasterACK(benchmark::State& state) {
    Library library(kPlainPort);
    measure(state, [&] { benchmark::DoNotOptimize(library.bus.ReceiveByte_WithMasterACK()); });
}
void Floor_2ByteCommand(benchmark::State& state) {
    FloorClient client(responderPath(kPlainPort));
    const std::uint8_t command[2] = {0x91, 0x90};
    std::uint8_t reply[2];
    measure(state, [&] { client.exchange(command, 2, reply, 2); });
}
void Library_SendByte_WithSlave_ACK_Check(benchmark::State& state) {
    Library library(kPlainPort);
    measure(state,
            [&] { benchmark::DoNotOptimize(library.bus.SendByte_WithSlave_ACK_Check(0x90)); });
}
void Floor_TemperatureRead(benchmark::State& state) {
    FloorClient client(responderPath(kPlainPort));
    measure(
        state, [&] { floorTemperatureRead(client); }, 8);
}
void Library_TemperatureRead(benchmark::State& state) {
    Library library(kPlainPort);
    measure(
        state, [&] { libraryTemperatureRead(library.bus); }, 8);
}

// --- waiting on a responder that takes 1 ms --------------------------------------------------

void Floor_Wait1ms(benchmark::State& state) {
    floorExchange(state, kSlowPort, 0x80, 1);
}
void Library_Wait1ms(benchmark::State& state) {
    Library library(kSlowPort);
    measure(state, [&] { library.bus.StartCondition(); });
}

// --- at the line's speed ----------------------------------------------------------------------

void Floor_TemperatureRead115200(benchmark::State& state) {
    FloorClient client(responderPath(kPacedPort));
    measure(
        state, [&] { floorTemperatureRead(client); }, 8);
}
void Library_TemperatureRead115200(benchmark::State& state) {
    Library library(kPacedPort);
    measure(
        state, [&] { libraryTemperatureRead(library.bus); }, 8);
}

}  // namespace

BENCHMARK(Floor_1ByteReply)->Name("exchange/floor/1-byte reply")->MinTime(0.3)->UseRealTime();
BENCHMARK(Library_StartCondition)
    ->Name("exchange/kalo/StartCondition")
    ->MinTime(0.3)
    ->UseRealTime();
BENCHMARK(Floor_2ByteReply)->Name("exchange/floor/2-byte reply")->MinTime(0.3)->UseRealTime();
BENCHMARK(Library_ReceiveByte_WithMasterACK)
    ->Name("exchange/kalo/ReceiveByte_WithMasterACK")
    ->MinTime(0.3)
    ->UseRealTime();
BENCHMARK(Floor_2ByteCommand)->Name("exchange/floor/2-byte command")->MinTime(0.3)->UseRealTime();
BENCHMARK(Library_SendByte_WithSlave_ACK_Check)
    ->Name("exchange/kalo/SendByte_WithSlave_ACK_Check")
    ->MinTime(0.3)
    ->UseRealTime();
BENCHMARK(Floor_TemperatureRead)->Name("read/floor/8 exchanges")->MinTime(0.3)->UseRealTime();
BENCHMARK(Library_TemperatureRead)->Name("read/kalo/8 bus primitives")->MinTime(0.3)->UseRealTime();
BENCHMARK(Floor_Wait1ms)->Name("wait1ms/floor/1-byte reply")->Iterations(1000)->UseRealTime();
BENCHMARK(Library_Wait1ms)->Name("wait1ms/kalo/StartCondition")->Iterations(1000)->UseRealTime();
BENCHMARK(Floor_TemperatureRead115200)
    ->Name("line115200/floor/8 exchanges")
    ->MinTime(0.3)
    ->UseRealTime();
BENCHMARK(Library_TemperatureRead115200)
    ->Name("line115200/kalo/8 bus primitives")
    ->MinTime(0.3)
    ->UseRealTime();

}  // namespace kalo::bench

// Defines main(), so it may stand only once in a program; benchmarks registered in other source
// files linked with it run too.
BENCHMARK_MAIN();
