// Pipelined transactions against the simulated bridge: the same results, errors and sources as
// one exchange at a time, a STOP after every failure, a depth probed for auto, and no wrong value
// from a bridge that loses command bytes.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/SMBus.h"
#include "kalo/clsDS1631_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo_sim/kalo_sim.h"
#include "support/Environment.h"
#include "support/OverrunCells.h"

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
    // Seen from the bridge, behind an adapter's latency timer: one exchange at a time, each of
    // the read's 8 commands waits for its own batch of replies (a latency each); pipelined, once a
    // probe has found that the bridge takes them whole, they are answered in one batch.
    struct DepthCase {
        std::size_t depth;
        std::uint64_t batches;
    };
    auto bridge = makeBridge();
    bridge->latency(20ms);
    Bridge probing(bridge->devicePath(), {Bridge::kAutoPipeline});
    for (const DepthCase c : {DepthCase{1, 8}, DepthCase{16, 1}}) {
        Bridge handle(bridge->devicePath(), {c.depth});
        if (c.depth > 1) {
            EXPECT_EQ(handle.pipelineWriteDepth(), c.depth);
        }
        const std::uint64_t served = bridge->commandsServed();
        const std::uint64_t batches = bridge->replyBatches();
        std::vector<Bytes> buffers;
        auto messages = registerRead(buffers, 0x10, 0x40, 2);
        const auto began = std::chrono::steady_clock::now();
        handle.transfer(messages);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(bridge->commandsServed() - served, 8u) << "depth " << c.depth;
        EXPECT_EQ(bridge->replyBatches() - batches, c.batches) << "depth " << c.depth;
        EXPECT_EQ(buffers[1], (Bytes{0, 7}));
        EXPECT_GE(took, static_cast<int>(c.batches) * 20ms) << "a latency a batch";
    }
}

TEST(Pipeline, AutoProbesForWhatTransactionsNeedAndKeepsWhatItFoundForTheDevice) {
    // Unpaced, every byte of a burst arrives at once: a burst of N comes back whole when N - 1
    // fit the buffer beside the one being served.
    struct ProbeCase {
        std::size_t rxBuffer;
        std::size_t atOpen;         // a burst as long as the common transactions, or what fits
        std::size_t afterLongRead;  // a 40-byte read wants 49 command bytes in flight
    };
    for (const ProbeCase c :
         {ProbeCase{0, 16, 64}, ProbeCase{8, 9, 9}, ProbeCase{5, 6, 6}, ProbeCase{1, 2, 2}}) {
        SCOPED_TRACE("buffer " + std::to_string(c.rxBuffer));
        auto bridge = makeBridge();
        bridge->rxBuffer(c.rxBuffer);
        bridge->busTime(200us);
        const std::string device = bridge->devicePath();
        {
            Bridge first(device, {Bridge::kAutoPipeline});
            EXPECT_EQ(first.pipelineDepth(), c.atOpen);
            EXPECT_EQ(first.pipelineWriteDepth(), c.atOpen);
        }
        const std::uint64_t served = bridge->commandsServed();
        Bridge second(device, {Bridge::kAutoPipeline});
        EXPECT_EQ(second.pipelineDepth(), c.atOpen);
        EXPECT_EQ(bridge->commandsServed(), served) << "the second handle does not probe";
        std::vector<Bytes> buffers;
        auto messages = registerRead(buffers, 0x10, 0x40, 40);
        second.transfer(messages);
        EXPECT_EQ(buffers[1][39], static_cast<std::uint8_t>(39 * 7));
        EXPECT_EQ(second.pipelineDepth(), c.afterLongRead);
        EXPECT_EQ(bridge->bytesDropped() == 0, c.rxBuffer == 0)
            << "only the probes lose bytes, and only what they were sent to find out";
        EXPECT_EQ(second.pipelineOverruns(), 0u);
    }
}

TEST(Pipeline, ANumberAboveWhatTheBridgeTakesHoldsTheBytesForChipsToIt) {
    // The bridge takes 3 bytes whole (a buffer of 2); a block write of 32 bytes at depth 16 sends
    // 72 command bytes, every data byte within 3 of its batch's start, and loses none.
    auto bridge = makeBridge();
    bridge->rxBuffer(2);
    bridge->busTime(300us);
    bridge->paced(true);
    const std::string device = bridge->devicePath();
    Bridge unprobed(device, {16});
    EXPECT_EQ(unprobed.pipelineDepth(), 16u);
    EXPECT_EQ(unprobed.pipelineWriteDepth(), 2u) << "without a probe, what any bridge takes";
    Bridge probed(device, {Bridge::kAutoPipeline});
    EXPECT_EQ(probed.pipelineDepth(), 3u);
    EXPECT_EQ(unprobed.pipelineWriteDepth(), 3u) << "what the probe found, for every handle";
    const std::uint64_t lostByProbe = bridge->bytesDropped();
    std::vector<std::uint8_t> block(32);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xC0 + i);
    SMBus(unprobed).writeBlockData(0x10, 0x20, block);
    EXPECT_EQ(bridge->chip<sim::RegisterChipModel>(0x10).block(0x20), block);
    EXPECT_EQ(bridge->bytesDropped(), lostByProbe);
    EXPECT_EQ(unprobed.pipelineOverruns(), 0u);
}

// The overrun table, small: reads and writes at depths above and below what the bridge takes,
// paced at 115200 8N1, so that which bytes the bridge loses follows from the modelled line and
// bus times alone.
TEST(Pipeline, OverrunsNeverGiveAWrongValueAFalseSuccessAnErrorOrAByteNoMessageHolds) {
    struct Depth {
        std::size_t depth;
        bool probedFirst;
    };
    std::vector<overruns::Cell> cells;
    for (const Depth d :
         {Depth{4, false}, Depth{16, true}, Depth{256, false}, Depth{Bridge::kAutoPipeline, false}})
        for (std::size_t rxBuffer : {1u, 4u})
            for (overruns::Operation operation : overruns::kOperations)
                cells.push_back({d.depth, rxBuffer, 300us, operation, 12, d.probedFirst});
    // Eight cells at a time, as they mostly wait for their bridges' replies: all 64 at once (a
    // simulated bridge and a host each) starved a bridge past the reply window on a busy 2-core
    // host under ThreadSanitizer, and an exchange timed out.
    constexpr unsigned kWorkers = 8;
    std::vector<overruns::Tally> tallies(cells.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cells.size();)
                tallies[i] = overruns::runCell(cells[i]);
        });
    for (auto& worker : workers) worker.join();
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const overruns::Tally& tally = tallies[i];
        SCOPED_TRACE(std::string(overruns::nameOf(cells[i].operation)) + ", depth " +
                     std::to_string(cells[i].depth) +
                     (cells[i].probedFirst ? " after a probe" : "") + ", buffer " +
                     std::to_string(cells[i].rxBuffer) + ": " + tally.firstProblem);
        EXPECT_EQ(tally.wrong, 0);
        EXPECT_EQ(tally.falseSuccesses, 0);
        EXPECT_EQ(tally.errors, 0);
        EXPECT_EQ(tally.foreignBytes, 0);
        EXPECT_EQ(tally.right, cells[i].operations);
        lost += tally.lost;
    }
    EXPECT_GT(lost, 0u) << "the bridges did overrun";
}

TEST(Pipeline, TheLegacyClassesRunOneExchangeAtATimeWhateverThePipelineAsked) {
    // A buffer of one: a byte in flight beyond a send's two would be lost.
    auto bridge = makeBridge();
    bridge->rxBuffer(1);
    bridge->busTime(300us);
    constexpr std::uint8_t kPort = 37;
    MapCommunicationPort(kPort, bridge->devicePath());
    setVariable("KALO_PIPELINE", "16");
    std::uint8_t configuration = 0;
    {
        clsSerialPort_v100 port;
        port.CommunicationPort_OpenByPortNumber(kPort);
        clsDS1631_v100 thermometer;
        thermometer.Register_Configuration(0x0C);
        configuration = thermometer.Register_Configuration();
    }
    unsetVariable("KALO_PIPELINE");
    MapCommunicationPort(kPort, "");
    EXPECT_EQ(configuration & 0x0F, 0x0C);
    EXPECT_EQ(bridge->chip<sim::Ds1631Model>(0x48).configuration() & 0x0F, 0x0C);
    EXPECT_EQ(bridge->bytesDropped(), 0u);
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
