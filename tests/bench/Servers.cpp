#include "Servers.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "Peers.h"
#include "kalo/clsSerialPort_v100.h"

namespace kalo::bench {

bool haveSimulator() {
#ifdef KALO_BENCH_SIM
    return true;
#else
    return false;
#endif
}

const std::string& serverPath(Line line) {
    static std::map<Line, std::unique_ptr<Server>> servers;
    auto& server = servers[line];
    if (!server) {
        switch (line) {
            case kPlain:
                server = std::make_unique<Server>(KALO_BENCH_RESPONDER, std::vector<std::string>{});
                break;
            case kSlow:
                server = std::make_unique<Server>(KALO_BENCH_RESPONDER,
                                                  std::vector<std::string>{"--delay-us", "1000"});
                break;
            case kPaced:
                server = std::make_unique<Server>(KALO_BENCH_RESPONDER,
                                                  std::vector<std::string>{"--baud", "115200"});
                break;
            case kSim:
            case kSimPaced:
#ifdef KALO_BENCH_SIM
                server = std::make_unique<Server>(
                    KALO_BENCH_SIM, line == kSimPaced ? std::vector<std::string>{"--pace"}
                                                      : std::vector<std::string>{});
                break;
#else
                throw std::runtime_error("the simulated bridge was not built");
#endif
        }
        MapCommunicationPort(line, server->path());
    }
    return server->path();
}

}  // namespace kalo::bench
