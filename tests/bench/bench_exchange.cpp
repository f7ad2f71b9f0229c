// The library's exchange against the minimal responder, beside the floor client doing the same
// exchange: at full speed, against a responder that takes 1 ms, and on a line paced at 115200.

#include "Clients.h"
#include "Measure.h"

namespace kalo::bench {

namespace {

// --- at full speed -------------------------------------------------------------------------

void Floor_1ByteReply(benchmark::State& state) {
    Floor floor(kPlain);
    measure(state, [&] { floor.exchange({0x80}, 1); });
}
void Kalo_StartCondition(benchmark::State& state) {
    Library library(kPlain);
    measure(state, [&] { library.bus.StartCondition(); });
}
void Floor_2ByteReply(benchmark::State& state) {
    Floor floor(kPlain);
    measure(state, [&] { floor.exchange({0xA1}, 2); });
}
void Kalo_ReceiveByte_WithMasterACK(benchmark::State& state) {
    Library library(kPlain);
    measure(state, [&] { benchmark::DoNotOptimize(library.bus.ReceiveByte_WithMasterACK()); });
}
void Floor_2ByteCommand(benchmark::State& state) {
    Floor floor(kPlain);
    measure(state, [&] { floor.exchange({0x91, 0x90}, 2); });
}
void Kalo_SendByte_WithSlave_ACK_Check(benchmark::State& state) {
    Library library(kPlain);
    measure(state,
            [&] { benchmark::DoNotOptimize(library.bus.SendByte_WithSlave_ACK_Check(0x90)); });
}
void Floor_TemperatureRead(benchmark::State& state) {
    Floor floor(kPlain);
    measure(
        state, [&] { floorTemperatureRead(floor.client); }, 8);
}
void Kalo_TemperatureRead(benchmark::State& state) {
    LibraryTemperatureRead read(kPlain);
    measure(state, read, 8);
}

// --- waiting on a responder that takes 1 ms --------------------------------------------------

void Floor_Wait1ms(benchmark::State& state) {
    Floor floor(kSlow);
    measure(state, [&] { floor.exchange({0x80}, 1); });
}
void Kalo_Wait1ms(benchmark::State& state) {
    Library library(kSlow);
    measure(state, [&] { library.bus.StartCondition(); });
}

// --- at the line's speed ----------------------------------------------------------------------

void Floor_TemperatureRead115200(benchmark::State& state) {
    Floor floor(kPaced);
    measure(
        state, [&] { floorTemperatureRead(floor.client); }, 8);
}
void Kalo_TemperatureRead115200(benchmark::State& state) {
    LibraryTemperatureRead read(kPaced);
    measure(state, read, 8);
}

}  // namespace

#define KALO_BENCH(function, name) BENCHMARK(function)->Name(name)->UseRealTime()

KALO_BENCH(Floor_1ByteReply, "exchange/floor/1-byte reply")->MinTime(0.3);
KALO_BENCH(Kalo_StartCondition, "exchange/kalo/StartCondition")->MinTime(0.3);
KALO_BENCH(Floor_2ByteReply, "exchange/floor/2-byte reply")->MinTime(0.3);
KALO_BENCH(Kalo_ReceiveByte_WithMasterACK, "exchange/kalo/ReceiveByte_WithMasterACK")->MinTime(0.3);
KALO_BENCH(Floor_2ByteCommand, "exchange/floor/2-byte command, 2-byte reply")->MinTime(0.3);
KALO_BENCH(Kalo_SendByte_WithSlave_ACK_Check, "exchange/kalo/SendByte_WithSlave_ACK_Check")
    ->MinTime(0.3);
KALO_BENCH(Floor_TemperatureRead, "read/floor/8 exchanges")->MinTime(0.3);
KALO_BENCH(Kalo_TemperatureRead, "read/kalo/DS1631 temperature read")->MinTime(0.3);
KALO_BENCH(Floor_Wait1ms, "wait1ms/floor/1-byte reply")->Iterations(1000);
KALO_BENCH(Kalo_Wait1ms, "wait1ms/kalo/StartCondition")->Iterations(1000);
KALO_BENCH(Floor_TemperatureRead115200, "line115200/floor/8 exchanges")->MinTime(0.3);
KALO_BENCH(Kalo_TemperatureRead115200, "line115200/kalo/DS1631 temperature read")->MinTime(0.3);

}  // namespace kalo::bench

BENCHMARK_MAIN();
