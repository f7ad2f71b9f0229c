// Runs one kind of exchange a given number of times against a fresh minimal responder, with
// nothing else around it: the thing to put under strace -c, perf or callgrind.
//
//   kalo_bench_profile start|receive|send|floor-start|floor-receive COUNT [DELAY_US]
//
// DELAY_US makes the responder answer each command that many microseconds late. At the end it
// prints the wall and CPU microseconds per exchange of the loop.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Peers.h"
#include "kalo/kalo.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kalo_bench_profile KIND COUNT\n");
        return 2;
    }
    std::string kind = argv[1];
    long count = std::strtol(argv[2], nullptr, 10);
    std::vector<std::string> options;
    if (argc == 4) options = {"--delay-us", argv[3]};
    kalo::bench::Server responder(KALO_BENCH_RESPONDER, options);
    auto cpuBefore = kalo::bench::processCpuTime();
    auto wallBefore = std::chrono::steady_clock::now();
    auto report = [&] {
        double wall =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallBefore)
                .count();
        double cpu =
            std::chrono::duration<double, std::micro>(kalo::bench::processCpuTime() - cpuBefore)
                .count();
        std::printf("%s: %.2f us wall, %.2f us CPU per exchange\n", kind.c_str(),
                    wall / static_cast<double>(count), cpu / static_cast<double>(count));
    };
    try {
        if (kind.rfind("floor-", 0) == 0) {
            kalo::bench::FloorClient client(responder.path());
            std::uint8_t reply[2];
            const std::uint8_t start = 0x80, receive = 0xA1;
            for (long i = 0; i < count; ++i) {
                if (kind == "floor-start")
                    client.exchange(&start, 1, reply, 1);
                else if (kind == "floor-receive")
                    client.exchange(&receive, 1, reply, 2);
            }
            report();
            return 0;
        }
        kalo::MapCommunicationPort(1, responder.path());
        kalo::clsSerialPort_v100 port;
        port.CommunicationPort_OpenByPortNumber(1);
        kalo::clsVantor_v100 bus;
        for (long i = 0; i < count; ++i) {
            if (kind == "start")
                bus.StartCondition();
            else if (kind == "receive")
                bus.ReceiveByte_WithMasterACK();
            else if (kind == "send")
                bus.SendByte_WithSlave_ACK_Check(0x90);
        }
        report();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
