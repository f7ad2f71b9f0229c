#pragma once
// The start the chip examples share: the bridge's device from the command line (/dev/ttyUSB0
// when none is given) bound to port number 1 and opened as the calling thread's shared port,
// which every cls*_v100 object on the thread then uses. The port closes with the object
// returned. vantor_transaction.cpp spells the same steps out.

#include <kalo/clsSerialPort_v100.h>

#include <memory>

inline std::unique_ptr<kalo::clsSerialPort_v100> openBridgePort(int argc, char** argv) {
    kalo::MapCommunicationPort(1, argc > 1 ? argv[1] : "/dev/ttyUSB0");
    auto port = std::make_unique<kalo::clsSerialPort_v100>();
    port->CommunicationPort_OpenByPortNumber(1);  // 115200 8N1
    return port;
}
