// A second program for the tests: opens the port at the given path through the library and
// prints the error number it got (0 when the open succeeded).

#include <kalo/kalo.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kalo_port_probe DEVICE\n");
        return 2;
    }
    try {
        kalo::MapCommunicationPort(1, argv[1]);
        kalo::clsSerialPort_v100 port;
        port.CommunicationPort_OpenByPortNumber(1);
        std::printf("0x00000000\n");
    } catch (const kalo::Error& e) {
        std::printf("0x%08X %s\n", static_cast<unsigned>(e.number()), e.description().c_str());
    }
    return 0;
}
