// Arbitrary bridge replies under the bus master's operations: every operation ends with its
// result or a documented error, and nothing crashes or hangs.

#include <cstdint>
#include <cstdlib>

#include "FuzzCommon.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo/clsVantor_v100.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kalo;
    auto feed = fuzz::feedFrom(data, size);
    clsSerialPort_v100 port;
    fuzz::expectOnlyDocumentedErrors([&] { port.CommunicationPort_OpenByPortNumber(1); });
    clsVantor_v100 bus;
    while (!feed->empty()) {
        std::uint8_t choice = feed->next();
        std::uint8_t argument = feed->next();
        fuzz::expectOnlyDocumentedErrors([&] {
            switch (choice % 12) {
                case 0:
                    bus.StartCondition();
                    break;
                case 1:
                    bus.RepeatedStartCondition();
                    break;
                case 2:
                    bus.StopCondition();
                    break;
                case 3:
                    bus.MasterACK();
                    break;
                case 4:
                    bus.MasterNACK();
                    break;
                case 5:
                    bus.GetSlave_ACK_Or_NACK_Response();
                    break;
                case 6:
                    bus.SendByte_WithNoSlave_ACK_Check(argument);
                    break;
                case 7:
                    bus.SendByte_WithSlave_ACK_Check(argument);
                    break;
                case 8:
                    bus.ReceiveByte_WithNoMaster_ACK_Or_NACK();
                    break;
                case 9:
                    bus.ReceiveByte_WithMasterACK();
                    break;
                case 10:
                    bus.ReceiveByte_WithMasterNACK();
                    break;
                case 11:
                    bus.BusReset();
                    break;
            }
        });
        // A hang-up leaves the port needing a new open, as a user would do.
        if (choice & 0x80)
            fuzz::expectOnlyDocumentedErrors([&] { port.CommunicationPort_OpenExistingPort(); });
    }
    test::useRealSerialDevices();
    return 0;
}
