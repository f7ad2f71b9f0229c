// The soak: random driver operations against the simulated bridge while it misbehaves now and
// then. Every failure must be a kalo::Error with a documented number, every success must return
// what the simulated chips hold, and neither file descriptors nor memory may grow.
//
//   kalo_soak [--operations N] [--fault-percent P] [--seed S]

#if KALO_HAVE_SIM

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kalo/kalo.h"
#include "kalo_sim/kalo_sim.h"

namespace {

using namespace kalo;
using namespace std::chrono_literals;
using sim::Fault;

// The constructor maps this number to the bridge's device path and recover() maps it again after a
// reconnection, so the reopened port finds the new path under the old number.
constexpr std::uint8_t kPort = 1;

// Counts the entries of /proc/self/fd. With just the three standard streams open, readdir() yields
// six entries and the result is 3.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory's own descriptor
}

// The second field of statm is the resident size in pages. With 4096-byte pages the factor is 4,
// so 1000 pages give 4000 kB.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The numbers have their top bit set and so are negative as int32_t; the cast lets them be
// compared as the hexadecimal ranges are written. Both ends are included: 0x8004020F passes,
// 0x80040210 does not.
bool documented(std::int32_t number) {
    auto n = static_cast<std::uint32_t>(number);
    return (n >= 0x80040201u && n <= 0x8004020Fu) || (n >= 0x80040301u && n <= 0x8004030Cu);
}

// The commands the drivers use, for aiming faults.
constexpr std::uint8_t kCommands[] = {0x80, 0x81, 0x82, 0x91, 0xA1, 0xA2, 0xF0};

// Owns the simulated bridge, the port and the drivers. Members are destroyed in reverse order, so
// the bridge outlives the port and drivers that talk to it. `random` comes first because the seed
// decides the whole run: each operation draws its values before its first bus call, so a failure
// does not shift the later draws.
struct Soak {
    std::mt19937 random;
    std::unique_ptr<sim::SimulatedBridge> bridge;
    clsSerialPort_v100 port;
    clsDS1631_v100 ds1631;
    clsDS1775_v100 ds1775;
    clsADS1100_v100 ads1100;
    clsMCP23016_v100 mcp23016;
    clsPCF8574A_v100 pcf8574a;
    cls24xx00_v100 eeprom;
    clsVantor_v100 bus;

    std::map<std::int32_t, long> errors;
    long faultsInjected = 0, faultsStruck = 0, mismatches = 0, undocumented = 0;

    // The path must be mapped before the port is opened, since opening goes by number. Two drivers
    // get an address here; the others keep the one they start with, and operation() looks for
    // their chips at 0x48, 0x20, 0x38 and 0x50.
    explicit Soak(unsigned seed)
        : random(seed),
          bridge(sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build()) {
        MapCommunicationPort(kPort, bridge->devicePath());
        ds1775.DeviceAddress(0x49);
        ads1100.DeviceAddress(0x4A);
        port.CommunicationPort_OpenByPortNumber(kPort);
    }

    std::uint8_t byte() { return static_cast<std::uint8_t>(random() & 0xFF); }

    // Counts towards the exit code but does not stop the run. For a write, `got` is the value that
    // was sent.
    void mismatch(const char* what, int got, int held) {
        ++mismatches;
        std::fprintf(stderr, "mismatch: %s returned 0x%X, the chip holds 0x%X\n", what, got, held);
    }

    // Draws one of 20 equal lots: 6 for a NACK, 5 for a failed status, 4 for a stray byte, 2 for a
    // cut reply, and 1 each for a late reply, no reply and a hang-up. The next operation may not
    // send the command drawn here, so a fault can go by without striking.
    Fault randomFault() {
        std::uint8_t command = kCommands[random() % std::size(kCommands)];
        switch (random() % 20) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
                return Fault::nackByte();
            case 6:
            case 7:
            case 8:
            case 9:
            case 10:
                // 1 + n % 255 runs from 1 to 255, so the injected status is never zero.
                return Fault::failStatus(command, static_cast<std::uint8_t>(1 + random() % 255));
            case 11:
            case 12:
            case 13:
            case 14:  // noise, never a zero that would pass for a status
                return Fault::strayBeforeReply(command,
                                               {static_cast<std::uint8_t>(1 + random() % 255)});
            case 15:
            case 16:
                return Fault::cutReply(command);
            case 17:
                return Fault::delayReply(command, 280ms);
            case 18:
                return Fault::noReply(command);
            default:
                return Fault::hangUp(command);
        }
    }

    // Runs one driver call and compares the result with the chip model itself, not with a
    // remembered value. That keeps the check right after a failed write, whether or not the chip
    // took it. An Error from the driver skips the comparison and goes to step().
    void operation() {
        switch (random() % 12) {
            case 0: {
                std::uint8_t address = byte() & 0x0F, value = byte();
                eeprom.Byte_Write(address, value);
                auto held = bridge->chip<sim::Eeprom24xx00Model>(0x50).byteAt(address);
                if (held != value) mismatch("Byte_Write", value, held);
                break;
            }
            case 1: {
                std::uint8_t address = byte();
                std::uint8_t got = eeprom.Byte_Read(address);
                // The read is given a whole byte as address, but the model is asked for one of 16
                // cells: address 0x37 must return cell 7.
                auto held = bridge->chip<sim::Eeprom24xx00Model>(0x50).byteAt(address & 0x0F);
                if (got != held) mismatch("Byte_Read", got, held);
                break;
            }
            case 2: {
                std::uint8_t value = byte();
                mcp23016.Register_IODIR1(value);
                auto held = bridge->chip<sim::Mcp23016Model>(0x20).reg(0x07);
                if (held != value) mismatch("Register_IODIR1 let", value, held);
                break;
            }
            case 3: {
                std::uint8_t got = mcp23016.Register_IPOL0();
                auto held = bridge->chip<sim::Mcp23016Model>(0x20).reg(0x04);
                if (got != held) mismatch("Register_IPOL0 get", got, held);
                break;
            }
            case 4: {
                // Nothing is compared here; the write gives case 3 changing values to read back.
                std::uint8_t value = byte();
                mcp23016.Register_IPOL0(value);
                break;
            }
            case 5: {
                std::uint8_t value = byte();
                pcf8574a.PCF8574A_Port(value);
                auto held = bridge->chip<sim::Pcf8574aModel>(0x38).latch();
                if (held != value) mismatch("PCF8574A_Port let", value, held);
                break;
            }
            case 6: {
                std::uint8_t got = pcf8574a.PCF8574A_Port();
                // A read returns the levels on the pins, which need not equal the latch that case
                // 5 compares.
                auto held = bridge->chip<sim::Pcf8574aModel>(0x38).pinLevels();
                if (got != held) mismatch("PCF8574A_Port get", got, held);
                break;
            }
            case 7: {
                // Resolution and fault tolerance only: the chip keeps converting.
                std::uint8_t value = byte() & 0x78;
                // The mask 0x78 keeps bits 3 to 6, so a drawn 0xFF is sent as 0x78. Bit 0, the
                // shutdown bit, stays clear.
                ds1775.Register_Configuration(value);
                auto held = bridge->chip<sim::Ds1775Model>(0x49).configuration();
                if (held != value) mismatch("DS1775 Register_Configuration let", value, held);
                break;
            }
            case 8: {
                std::uint8_t got = ds1775.Register_Configuration();
                auto held = bridge->chip<sim::Ds1775Model>(0x49).configuration();
                if (got != held) mismatch("DS1775 Register_Configuration get", got, held);
                break;
            }
            case 9: {
                Temperature_structure th = ds1631.Register_TH_Read();
                // The bytes join with the MSB on top, as in the model's register: 0x1C and 0x80
                // make 0x1C80.
                int got = th.bytRawTemperatureSensorRegister_MSB << 8 |
                          th.bytRawTemperatureSensorRegister_LSB;
                int held = bridge->chip<sim::Ds1631Model>(0x48).thRegister();
                if (got != held) mismatch("DS1631 Register_TH_Read", got, held);
                break;
            }
            case 10: {
                std::uint8_t got = ads1100.Register_Configuration();
                auto held = bridge->chip<sim::Ads1100Model>(0x4A).configuration();
                // Bit 7 is the ADS1100's busy flag and may change between the read and this look
                // at the model, so the low five bits alone are compared: 0x8C and 0x0C count as
                // equal.
                if ((got & 0x1F) != (held & 0x1F))
                    mismatch("ADS1100 Register_Configuration get", got, held);
                break;
            }
            default: {
                Temperature_structure t = ds1775.Register_T_OS_Read();
                int got = t.bytRawTemperatureSensorRegister_MSB << 8 |
                          t.bytRawTemperatureSensorRegister_LSB;
                int held = bridge->chip<sim::Ds1775Model>(0x49).tOsRegister();
                if (got != held) mismatch("DS1775 Register_T_OS_Read", got, held);
            }
        }
    }

    // What a careful program does after a failure: let a late reply come and go, reset the bus,
    // and open the port again where the adapter went away.
    void recover(std::int32_t number) {
        // The wait comes before the reset, so that a late reply is not taken for the answer to a
        // later command.
        if (number == SERIAL_COMMUNICATION_TIMEOUT) std::this_thread::sleep_for(100ms);
        if (number == SERIAL_DEVICE_DISCONNECTED) {
            // The path is fetched again after reconnect() and mapped before the port is reopened.
            // A failed reopening counts as a mismatch and so fails the run.
            bridge->reconnect();
            MapCommunicationPort(kPort, bridge->devicePath());
            try {
                port.CommunicationPort_OpenExistingPort();
            } catch (const Error& e) {
                std::fprintf(stderr, "reopening failed: %s\n", e.what());
                ++mismatches;
            }
        }
        // A failed reset is not counted here. If the bus stays bad, a later step with no fault
        // injected fails and is counted there.
        try {
            bus.BusReset();
        } catch (const Error&) {
        }
    }

    // One round: perhaps inject a fault, run an operation, record its failure, remove the fault,
    // recover. An operation that succeeds despite its fault is fine, as long as its values match.
    void step(int faultPercent) {
        int faultId = -1;
        // The draw is 0 to 99, so 3 percent means 0, 1 or 2; at 0 no fault is injected. An id of
        // -1 marks a round without one.
        if (static_cast<int>(random() % 100) < faultPercent) {
            faultId = bridge->inject(randomFault());
            ++faultsInjected;
        }
        std::int32_t failed = 0;
        try {
            operation();
        } catch (const Error& e) {
            failed = e.number();
            ++errors[e.number()];
            if (!documented(e.number())) {
                ++undocumented;
                std::fprintf(stderr, "undocumented error: %s\n", e.what());
            }
            // Without a fault even a documented error is wrong. An undocumented one then counts
            // twice, here and above.
            if (faultId < 0) {
                ++mismatches;
                std::fprintf(stderr, "failed with no fault injected: %s\n", e.what());
            }
        }
        // The hits are read before the faults are cleared, and the clearing comes before
        // recover(), so that an unstruck fault cannot hit the bus reset or the next operation.
        if (faultId >= 0) {
            if (bridge->faultHits(faultId) > 0) ++faultsStruck;
            bridge->clearFaults();
        }
        if (failed != 0) recover(failed);
    }
};

}  // namespace

int main(int argc, char** argv) {
    long operations = 100000;
    int faultPercent = 3;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--operations")
            operations = std::atol(argv[i + 1]);
        else if (option == "--fault-percent")
            faultPercent = std::atoi(argv[i + 1]);
        else if (option == "--seed")
            seed = static_cast<unsigned>(std::atol(argv[i + 1]));
        else {
            std::fprintf(stderr,
                         "usage: kalo_soak [--operations N] [--fault-percent P] [--seed S]\n");
            return 2;
        }
    }

    // Taken before the bridge exists and compared with a count made after the block below has
    // destroyed it, so a descriptor that the port or bridge leaves open shows up.
    int descriptorsBefore = openDescriptors();
    long memoryBefore = 0, memoryAfter = 0;
    long failures = 0;
    auto began = std::chrono::steady_clock::now();
    {
        Soak soak(seed);
        long warmUp = operations / 10;
        for (long i = 0; i < operations; ++i) {
            // The baseline is taken after a tenth of the run, at step 10000 of 100000, so that
            // memory claimed early on does not pass for a leak.
            if (i == warmUp) memoryBefore = residentKilobytes();
            soak.step(faultPercent);
        }
        // Read while `soak` is still alive, as the baseline was, so the two figures are
        // comparable.
        memoryAfter = residentKilobytes();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        long errorCount = 0;
        for (auto& [number, count] : soak.errors) errorCount += count;
        std::printf("soak: %ld operations in %.1f s, seed %u\n", operations, seconds, seed);
        std::printf("soak: %ld faults injected, %ld struck; %ld operations failed\n",
                    soak.faultsInjected, soak.faultsStruck, errorCount);
        for (auto& [number, count] : soak.errors)
            std::printf("soak:   0x%08X %-60s %ld\n", static_cast<unsigned>(number),
                        errorDescription(number)[0] ? errorDescription(number) : "(serial layer)",
                        count);
        std::printf("soak: memory %ld kB after warm-up, %ld kB at the end\n", memoryBefore,
                    memoryAfter);
        // Documented errors that follow an injected fault are printed but do not fail the run.
        failures = soak.mismatches + soak.undocumented;
    }
    int descriptorsAfter = openDescriptors();
    std::printf("soak: file descriptors %d before, %d after\n", descriptorsBefore,
                descriptorsAfter);

    // Growth of 2047 kB passes and 2048 kB fails; a smaller figure at the end passes too.
    bool memoryFlat = memoryAfter - memoryBefore < 2048;
    bool ok = failures == 0 && descriptorsAfter == descriptorsBefore && memoryFlat;
    // The whole run counts as a single test in this line.
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}

#else
#include <cstdio>
// Exits with 0, so a build without the simulator does not count as a failure.
int main() {
    std::printf("soak: built without the simulated bridge\n");
    return 0;
}
#endif
