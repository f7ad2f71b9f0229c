// Against the simulated bridge: the exchange beside the floor client, the drivers' operations,
// the DS1631 read on the paced line, and the same read written with pyserial.

#include "Clients.h"
#include "Measure.h"

#ifdef KALO_BENCH_SIM

#include <cstdlib>
#include <sstream>

namespace kalo::bench {

namespace {

// --- the exchange ------------------------------------------------------------------------------

void Floor_Sim1ByteReply(benchmark::State& state) {
    Floor floor(kSim);
    measure(state, [&] { floor.exchange({0x80}, 1); });
}
void Kalo_SimStartCondition(benchmark::State& state) {
    Library library(kSim);
    measure(state, [&] { library.bus.StartCondition(); });
}
// Receives need the bus addressed for reading: the DS1631 at 0x48, then byte after byte.
void Floor_Sim2ByteReply(benchmark::State& state) {
    Floor floor(kSim);
    floor.exchange({0x80}, 1);
    floor.exchange({0x91, 0x91}, 2);
    measure(state, [&] { floor.exchange({0xA1}, 2); });
    floor.exchange({0xA2}, 2);
    floor.exchange({0x82}, 1);
}
void Kalo_SimReceiveByte_WithMasterACK(benchmark::State& state) {
    Library library(kSim);
    library.bus.StartCondition();
    library.bus.SendByte_WithSlave_ACK_Check(0x91);
    measure(state, [&] { benchmark::DoNotOptimize(library.bus.ReceiveByte_WithMasterACK()); });
    library.bus.ReceiveByte_WithMasterNACK();
    library.bus.StopCondition();
}

void Floor_SimTemperatureRead(benchmark::State& state) {
    Floor floor(kSim);
    measure(
        state, [&] { floorTemperatureRead(floor.client); }, 8);
}

// --- the drivers ---------------------------------------------------------------------------

void Kalo_DS1631TemperatureRead(benchmark::State& state) {
    LibraryTemperatureRead read(kSim);
    measureCounted(state, read);
}

void Kalo_DS1775ConfigurationChange(benchmark::State& state) {
    Library library(kSim);
    clsDS1775_v100 thermometer;
    thermometer.DeviceAddress(0x49);
    bool fine = false;
    measureCounted(state, [&] {
        fine = !fine;
        if (fine)
            thermometer.SetConversionResolutionTo_12_Bits();
        else
            thermometer.SetConversionResolutionTo_9_Bits();
    });
}

void Kalo_ADS1100Result(benchmark::State& state) {
    Library library(kSim);
    clsADS1100_v100 converter;
    converter.DeviceAddress(0x4A);
    measureCounted(state, [&] { benchmark::DoNotOptimize(converter.ADC_OutputResult()); });
}
void Kalo_MCP23016RegisterGet(benchmark::State& state) {
    Library library(kSim);
    clsMCP23016_v100 expander;
    expander.DeviceAddress(0x20);
    measureCounted(state, [&] { benchmark::DoNotOptimize(expander.Register_IODIR0()); });
}
void Kalo_MCP23016RegisterSet(benchmark::State& state) {
    Library library(kSim);
    clsMCP23016_v100 expander;
    expander.DeviceAddress(0x20);
    std::uint8_t value = 0;
    measureCounted(state, [&] { expander.Register_IODIR0(value++); });
    expander.Register_IODIR0(0xFF);
}
void Kalo_PCF8574APortGet(benchmark::State& state) {
    Library library(kSim);
    clsPCF8574A_v100 expander;
    expander.DeviceAddress(0x38);
    measureCounted(state, [&] { benchmark::DoNotOptimize(expander.PCF8574A_Port()); });
}
void Kalo_EEPROMByteWrite(benchmark::State& state) {
    Library library(kSim);
    cls24xx00_v100 eeprom;
    std::uint8_t value = 0;
    measureCounted(state, [&] { eeprom.Byte_Write(0x05, value++); });
}

// What `kalo scan` does: START, the address with the write bit (acknowledge checked), STOP, for
// each address from 0x08 to 0x77.
void Kalo_BusScan(benchmark::State& state) {
    Library library(kSim);
    measureCounted(state, [&] {
        for (std::uint8_t address = 0x08; address <= 0x77; ++address) {
            library.bus.StartCondition();
            benchmark::DoNotOptimize(
                library.bus.SendByte_WithSlave_ACK_Check(static_cast<std::uint8_t>(address << 1)));
            library.bus.StopCondition();
        }
    });
}

// --- at the line's speed ---------------------------------------------------------------------

void Floor_SimTemperatureRead115200(benchmark::State& state) {
    Floor floor(kSimPaced);
    measure(
        state, [&] { floorTemperatureRead(floor.client); }, 8);
}
void Kalo_SimTemperatureRead115200(benchmark::State& state) {
    LibraryTemperatureRead read(kSimPaced);
    measure(state, read, 8);
}

// --- the pyserial peer -----------------------------------------------------------------------

// One run of the Python script is one iteration: it reports its own wall and CPU time per read,
// measured around its loop of reads (interpreter start and imports left out).
void Peer_PyserialTemperatureRead(benchmark::State& state) {
    const char* python = std::getenv("KALO_BENCH_PYTHON");
    std::string interpreter = python && *python ? python : "/usr/bin/python3";
    const std::string& path = serverPath(kSim);
    double usSum = 0, cpuSum = 0;
    for (auto _ : state) {
        Child child(interpreter, {KALO_BENCH_PYTHON_PEER, path, "1000"});
        std::istringstream line(child.readLine());
        double us = 0, cpuUs = 0;
        if (!(line >> us >> cpuUs) || child.wait() != 0) {
            state.SkipWithError("the pyserial peer failed (is python3-serial installed?)");
            return;
        }
        usSum += us;
        cpuSum += cpuUs;
        state.SetIterationTime(us * 1e-6);
    }
    using benchmark::Counter;
    state.counters["us"] = Counter(usSum, Counter::kAvgIterations);
    state.counters["cpu_us"] = Counter(cpuSum, Counter::kAvgIterations);
}

}  // namespace

#define KALO_BENCH(function, name) BENCHMARK(function)->Name(name)->UseRealTime()

KALO_BENCH(Floor_Sim1ByteReply, "sim_exchange/floor/1-byte reply")->MinTime(0.3);
KALO_BENCH(Kalo_SimStartCondition, "sim_exchange/kalo/StartCondition")->MinTime(0.3);
KALO_BENCH(Floor_Sim2ByteReply, "sim_exchange/floor/2-byte reply")->MinTime(0.3);
KALO_BENCH(Kalo_SimReceiveByte_WithMasterACK, "sim_exchange/kalo/ReceiveByte_WithMasterACK")
    ->MinTime(0.3);
KALO_BENCH(Floor_SimTemperatureRead, "sim_read/floor/8 exchanges")->MinTime(0.3);
KALO_BENCH(Kalo_DS1631TemperatureRead, "driver/kalo/DS1631 Register_Temperature_Read")
    ->MinTime(0.3);
KALO_BENCH(Kalo_DS1775ConfigurationChange,
           "driver/kalo/DS1775 SetConversionResolution (9 or 12 bits)")
    ->MinTime(0.3);
KALO_BENCH(Kalo_ADS1100Result, "driver/kalo/ADS1100 ADC_OutputResult")->MinTime(0.3);
KALO_BENCH(Kalo_MCP23016RegisterGet, "driver/kalo/MCP23016 Register_IODIR0 get")->MinTime(0.3);
KALO_BENCH(Kalo_MCP23016RegisterSet, "driver/kalo/MCP23016 Register_IODIR0 set")->MinTime(0.3);
KALO_BENCH(Kalo_PCF8574APortGet, "driver/kalo/PCF8574A PCF8574A_Port get")->MinTime(0.3);
KALO_BENCH(Kalo_EEPROMByteWrite, "driver/kalo/24xx00 Byte_Write (polls the write cycle)")
    ->MinTime(0.3);
KALO_BENCH(Kalo_BusScan, "driver/kalo/bus scan 0x08..0x77 (START, address, STOP)")->MinTime(0.3);
KALO_BENCH(Floor_SimTemperatureRead115200, "sim_line115200/floor/8 exchanges")->MinTime(0.3);
KALO_BENCH(Kalo_SimTemperatureRead115200, "sim_line115200/kalo/DS1631 temperature read")
    ->MinTime(0.3);
BENCHMARK(Peer_PyserialTemperatureRead)
    ->Name("peer/pyserial/DS1631 temperature read")
    ->UseManualTime()
    ->Iterations(1);

}  // namespace kalo::bench

#endif  // KALO_BENCH_SIM
