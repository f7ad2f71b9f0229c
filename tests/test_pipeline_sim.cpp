// Pipelined transactions against the simulated bridge: the same results, errors and sources as
// one exchange at a time, a STOP after every failure, a depth probed for auto, and no wrong value
// from a bridge that loses command bytes.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using Bytes = std::vector<std::uint8_t>;

// The DS1631 at 0x48, the EEPROM at 0x50, a register chip at 0x10; nothing at 0x11.
std::unique_ptr<sim::SimulatedBridge> makeBridge() {
    auto bridge = sim::SimulatedBridge::Builder()
                      .withDefaultChips()
                      .withChip("registers", 0x10)
                      .timeScale(0.01)
                      .build();
    bridge->chip<sim::Ds1631Model>(0x48).setTemperature(23.5);
    auto& registers = bridge->chip<sim::RegisterChipModel>(0x10);
    registers.setBlock(0x20, {0x11, 0x22, 0x33});
    registers.setBlock(0x21, {});  // a block register that answers a count of 0
    std::vector<std::uint8_t> pattern(64);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
    registers.setBytes(0x40, pattern);
    return bridge;
}

struct Outcome {
    std::int32_t number = 0;
    std::string source;
    std::string description;
    std::vector<Bytes> reads;     // each read message's bytes, as the call left them
    std::vector<Bytes> commands;  // what the bridge was sent, a command (and data byte) each
    sim::BusState busAfter = sim::BusState::Idle;
};

struct Case {
    const char* name;
    std::function<void(sim::SimulatedBridge&)> arrange;
    // The messages, over buffers the case owns.
    std::function<std::vector<I2cMessage>(std::vector<Bytes>& buffers)> messages;
};

Outcome run(const Case& c, std::size_t depth) {
    auto bridge = makeBridge();
    Outcome outcome;
    std::mutex mutex;
    bridge->setTraceHook([&](const sim::TraceEntry& entry) {
        std::lock_guard lock(mutex);
        outcome.commands.push_back(entry.command);
    });
    if (c.arrange) c.arrange(*bridge);
    Bridge handle(bridge->devicePath(), {depth});
    EXPECT_EQ(handle.pipelineDepth(), depth);
    std::vector<Bytes> buffers;
    std::vector<I2cMessage> messages = c.messages(buffers);
    try {
        handle.transfer(messages);
    } catch (const Error& e) {
        outcome.number = e.number();
        outcome.source = e.source();
        outcome.description = e.description();
    }
    for (const I2cMessage& m : messages)
        if (m.isRead()) outcome.reads.emplace_back(m.data.begin(), m.data.end());
    outcome.busAfter = bridge->busState();
    std::lock_guard lock(mutex);
    return outcome;
}

std::vector<I2cMessage> registerRead(std::vector<Bytes>& buffers, std::uint8_t address,
                                     std::uint8_t reg, std::size_t count) {
    buffers = {{reg}, Bytes(count)};
    return {I2cMessage::write(address, buffers[0]), I2cMessage::read(address, buffers[1])};
}

std::vector<I2cMessage> blockRead(std::vector<Bytes>& buffers, std::uint8_t command) {
    buffers = {{command}, Bytes(1 + kSmbusBlockMax)};
    return {I2cMessage::write(0x10, buffers[0]),
            I2cMessage::read(0x10, buffers[1], I2cMessage::ReceiveLength)};
}

const Case kCases[] = {
    {"a temperature read", nullptr, [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
    {"a read longer than any depth", nullptr,
     [](auto& b) { return registerRead(b, 0x10, 0x40, 40); }},
    {"a write", nullptr,
     [](auto& b) {
         b = {{0xA1, 0x1E, 0x00}};
         return std::vector{I2cMessage::write(0x48, b[0])};
     }},
    {"no chip at the address", nullptr, [](auto& b) { return registerRead(b, 0x11, 0x00, 2); }},
    {"a data byte not acknowledged", [](auto& s) { s.inject(Fault::nackByte(0xAA)); },
     [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
    {"a NACK ignored", nullptr,
     [](auto& b) {
         b = {{0x00}, Bytes(2)};
         return std::vector{I2cMessage::write(0x11, b[0], I2cMessage::IgnoreNack),
                            I2cMessage::read(0x48, b[1])};
     }},
    {"a START refused", [](auto& s) { s.inject(Fault::failStatus(0x80).always()); },
     [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
    {"a REPEATED START refused", [](auto& s) { s.inject(Fault::failStatus(0x81).always()); },
     [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
    {"a receive refused", [](auto& s) { s.inject(Fault::failStatus(0xA1).always()); },
     [](auto& b) { return registerRead(b, 0x10, 0x40, 4); }},
    {"the last receive refused", [](auto& s) { s.inject(Fault::failStatus(0xA2).always()); },
     [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
    {"the STOP refused", [](auto& s) { s.inject(Fault::failStatus(0x82).always()); },
     [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
    {"a block read", nullptr, [](auto& b) { return blockRead(b, 0x20); }},
    {"a block read with a count of 0", nullptr, [](auto& b) { return blockRead(b, 0x21); }},
    {"a block read's MASTER ACK refused",
     [](auto& s) { s.inject(Fault::failStatus(0xC0).always()); },
     [](auto& b) { return blockRead(b, 0x20); }},
    {"a bridge that never answers a receive",
     [](auto& s) { s.inject(Fault::noReply(0xA2).always()); },
     [](auto& b) { return registerRead(b, 0x48, 0xAA, 2); }},
};

class PipelinedTransaction : public ::testing::TestWithParam<Case> {};

TEST_P(PipelinedTransaction, EndsAsOneExchangeAtATimeDoesWithTheSameValuesErrorsAndSources) {
    {
        const Case& c = GetParam();
        const Outcome sequential = run(c, 1);
        for (std::size_t depth : {2u, 16u, 256u}) {
            SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
            const Outcome pipelined = run(c, depth);
            EXPECT_EQ(pipelined.number, sequential.number);
            EXPECT_EQ(pipelined.source, sequential.source);
            EXPECT_EQ(pipelined.description, sequential.description);
            EXPECT_EQ(pipelined.reads, sequential.reads);
            EXPECT_EQ(pipelined.busAfter, sequential.busAfter);
            // Up to the failure the bridge hears the same commands; after it, commands already
            // in flight, then a STOP.
            ASSERT_GE(pipelined.commands.size(), sequential.commands.size());
            if (sequential.number == 0) {
                EXPECT_EQ(pipelined.commands, sequential.commands);
            } else {
                for (std::size_t i = 0; i + 1 < sequential.commands.size(); ++i)
                    EXPECT_EQ(pipelined.commands[i], sequential.commands[i]) << "command " << i;
                EXPECT_EQ(pipelined.commands.back(), (Bytes{0x82})) << "a STOP closes it";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelinedTransaction, ::testing::ValuesIn(kCases),
                         [](const auto& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

TEST(Pipeline, SendsATransactionInOneWriteWhenItFits) {
    // Seen from the bridge: with a latency of 20 ms, one exchange at a time costs a latency a
    // command; pipelined, the read's 8 commands are answered in one batch.
    auto bridge = makeBridge();
    bridge->latency(20ms);
    Bridge handle(bridge->devicePath(), {16});
    std::uint64_t served = bridge->commandsServed();
    Bytes word(2);
    std::vector<Bytes> buffers;
    auto messages = registerRead(buffers, 0x10, 0x40, 2);
    const auto began = std::chrono::steady_clock::now();
    handle.transfer(messages);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(bridge->commandsServed() - served, 8u);
    EXPECT_EQ(buffers[1], (Bytes{0, 7}));
    // A lower bound only (the latency must be paid once), and an upper one that a loaded host
    // would need to be slower than 8 sequential latencies to break.
    EXPECT_GE(took, 20ms);
    EXPECT_LT(took, 8 * 20ms);
}

TEST(Pipeline, AutoProbesTheLargestBurstTheBridgeAnswersWholeAndKeepsItForTheDevice) {
    struct ProbeCase {
        std::size_t rxBuffer;
        std::size_t expected;
    };
    for (const ProbeCase c :
         {ProbeCase{0, Bridge::kMaxPipeline}, ProbeCase{8, 8}, ProbeCase{5, 4}, ProbeCase{1, 2}}) {
        auto bridge = makeBridge();
        bridge->rxBuffer(c.rxBuffer);
        bridge->busTime(200us);
        // Each case's terminal may have the number of the one before: it is probed anew.
        const std::string device = bridge->devicePath();
        std::size_t found = 0;
        {
            Bridge first(device, {Bridge::kAutoPipeline});
            found = first.pipelineDepth();
        }
        // A burst of N is taken whole when N - 1 fit the buffer beside the one being served.
        EXPECT_EQ(found, c.expected) << "buffer " << c.rxBuffer;
        const std::uint64_t served = bridge->commandsServed();
        Bridge second(device, {Bridge::kAutoPipeline});
        EXPECT_EQ(second.pipelineDepth(), found);
        EXPECT_EQ(bridge->commandsServed(), served) << "the second handle does not probe";
        std::vector<Bytes> buffers;
        auto messages = registerRead(buffers, 0x10, 0x41, 2);
        second.transfer(messages);
        EXPECT_EQ(buffers[1], (Bytes{7, 14}));
    }
}

TEST(Pipeline, ABridgeThatLosesCommandBytesNeverYieldsAWrongValue) {
    // A buffer of 4 and a depth of 16: the first transfers overrun; each is detected, run again
    // one exchange at a time, and the depth halved until it fits.
    auto bridge = makeBridge();
    bridge->rxBuffer(4);
    bridge->busTime(300us);
    Bridge handle(bridge->devicePath(), {16});
    auto& registers = bridge->chip<sim::RegisterChipModel>(0x10);
    std::mt19937 random(7);
    int wrong = 0, failed = 0;
    for (int i = 0; i < 40; ++i) {
        const auto value = static_cast<std::uint16_t>(random());
        registers.setWord(0x80, value);
        std::vector<Bytes> buffers;
        auto messages = registerRead(buffers, 0x10, 0x80, 2);
        try {
            handle.transfer(messages);
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
            ++failed;
            continue;
        }
        // The register chip keeps words little-endian.
        if (buffers[1] !=
            Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)})
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0) << "an overrun is run again, not failed";
    EXPECT_GT(bridge->bytesDropped(), 0u) << "the bridge did overrun";
    EXPECT_GE(handle.pipelineOverruns(), 1u);
    EXPECT_LE(handle.pipelineDepth(), 8u);
}

TEST(Pipeline, DepthsAreNamedInWordsOrNumbers) {
    EXPECT_EQ(Bridge::parsePipeline("auto"), Bridge::kAutoPipeline);
    EXPECT_EQ(Bridge::parsePipeline("1"), 1u);
    EXPECT_EQ(Bridge::parsePipeline("16"), 16u);
    for (const char* bad : {"", "0", "-1", "257", "4x", " 4", "Auto", "1e3"}) {
        try {
            Bridge::parsePipeline(bad);
            ADD_FAILURE() << "\"" << bad << "\" was taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), TRANSFER_INVALID_REQUEST) << bad;
            EXPECT_NE(e.description().find("auto"), std::string::npos) << e.description();
        }
    }
    auto bridge = makeBridge();
    try {
        Bridge tooDeep(bridge->devicePath(), {Bridge::kMaxPipeline + 1});
        ADD_FAILURE() << "a pipeline deeper than the limit was taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), TRANSFER_INVALID_REQUEST);
        EXPECT_EQ(e.source(), "Bridge: open");
    }
}

}  // namespace
}  // namespace kalo::test

#endif
