// Arbitrary transactions and SMBus transfers on a Bridge, with arbitrary bridge replies: each
// ends with its result or a documented error, a block read never grows past its buffer, and
// nothing crashes or hangs.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzCommon.h"
#include "kalo/Bridge.h"
#include "kalo/SMBus.h"

namespace {

using namespace kalo;

void runTransaction(Bridge& bridge, test::MemoryFeed& feed) {
    std::array<std::array<std::uint8_t, 40>, 4> buffers{};
    std::vector<I2cMessage> messages;
    std::size_t count = 1 + feed.next() % buffers.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t shape = feed.next();
        auto flags = static_cast<std::uint16_t>(((shape & 1) ? I2cMessage::Read : 0) |
                                                ((shape & 2) ? I2cMessage::IgnoreNack : 0) |
                                                ((shape & 4) ? I2cMessage::NoStart : 0) |
                                                ((shape & 8) ? I2cMessage::ReceiveLength : 0));
        std::size_t length = feed.next() % (buffers[i].size() + 1);
        std::uint16_t address = feed.next() & ((shape & 0x10) ? 0xFF : 0x7F);
        messages.push_back({address, flags, std::span(buffers[i]).first(length),
                            static_cast<std::uint8_t>((shape >> 5) & 1)});
    }
    fuzz::expectOnlyDocumentedErrors([&] {
        bridge.transfer(messages);
        for (const I2cMessage& m : messages)
            if (m.data.size() > 40) std::abort();
    });
}

void runSmbus(SMBus& smbus, test::MemoryFeed& feed) {
    std::uint8_t choice = feed.next();
    std::uint8_t address = feed.next() & 0x7F;
    std::uint8_t command = feed.next();
    std::vector<std::uint8_t> block(feed.next() % 34, 0x5A);
    smbus.pec((choice & 0x80) != 0);
    fuzz::expectOnlyDocumentedErrors([&] {
        switch (choice % 8) {
            case 0:
                smbus.readByteData(address, command);
                break;
            case 1:
                smbus.readWordData(address, command);
                break;
            case 2:
                if (smbus.readBlockData(address, command).size() > 32) std::abort();
                break;
            case 3:
                smbus.blockProcessCall(address, command, block);
                break;
            case 4:
                smbus.readI2cBlockData(address, command, block.size());
                break;
            case 5:
                smbus.writeBlockData(address, command, block);
                break;
            case 6:
                smbus.processCall(address, command, 0x1234);
                break;
            case 7:
                smbus.receiveByte(address);
                break;
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto feed = fuzz::feedFrom(data, size);
    try {
        Bridge bridge(std::uint8_t{1});
        SMBus smbus(bridge);
        while (!feed->empty()) {
            std::uint8_t choice = feed->next();
            if (choice & 1)
                runTransaction(bridge, *feed);
            else
                runSmbus(smbus, *feed);
            // A hang-up leaves the link needing a new open, as a user would do.
            if (choice & 0x80) fuzz::expectOnlyDocumentedErrors([&] { bridge.reopen(); });
        }
    } catch (const Error& e) {
        if (!fuzz::isDocumentedNumber(e.number())) fuzz::abortWith(e);
    }
    test::useRealSerialDevices();
    return 0;
}
