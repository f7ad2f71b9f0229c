#pragma once

// One cell of the overrun table: a pipelined Bridge against a simulated bridge whose receive
// buffer overruns, an operation run many times on a register chip, and what came of it, judged by
// the simulation itself: each read against the registers it was given, each write against the
// registers afterwards, every register against what the operations asked for, and every byte the
// bridge put on the bus against the bytes of the caller's messages. Shared by the test (a small
// table) and the benchmark (the whole table).

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/SMBus.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test::overruns {

enum class Operation {
    ReadByte,    // SMBus read byte data
    ReadWord,    // SMBus read word data
    ReadBlock,   // SMBus block read (the count first)
    ReadI2c,     // I2C_RDWR: the register, then 16 bytes
    WriteByte,   // SMBus write byte data
    WriteWord,   // SMBus write word data
    WriteBlock,  // SMBus block write of 32 bytes
    WriteI2c,    // I2C_RDWR: the register and 16 bytes
};

inline constexpr std::array kOperations{
    Operation::ReadByte,  Operation::ReadWord,  Operation::ReadBlock,  Operation::ReadI2c,
    Operation::WriteByte, Operation::WriteWord, Operation::WriteBlock, Operation::WriteI2c};

inline const char* nameOf(Operation operation) {
    switch (operation) {
        case Operation::ReadByte:
            return "read byte";
        case Operation::ReadWord:
            return "read word";
        case Operation::ReadBlock:
            return "block read";
        case Operation::ReadI2c:
            return "I2C_RDWR read 16";
        case Operation::WriteByte:
            return "write byte";
        case Operation::WriteWord:
            return "write word";
        case Operation::WriteBlock:
            return "block write 32";
        case Operation::WriteI2c:
            return "I2C_RDWR write 16";
    }
    return "?";
}

struct Cell {
    std::size_t depth;  // Bridge::kAutoPipeline: auto
    std::size_t rxBuffer;
    std::chrono::microseconds busTime;
    Operation operation;
    int operations;
    bool probedFirst = false;  // an auto handle probed the device before this one opened
};

struct Tally {
    int right = 0;
    int wrong = 0;           // a read that returned other values than the chip holds
    int falseSuccesses = 0;  // a write that returned success with the chip not holding it
    int errors = 0;          // an operation that raised
    int foreignBytes = 0;    // bytes on the bus that no message of the caller holds there
    std::size_t reruns = 0;  // transfers run again one exchange at a time
    std::uint64_t lost = 0;  // bytes the bridge lost (not counting the probes at open)
    std::size_t depthAtEnd = 0;
    std::size_t writeDepth = 0;
    std::string firstProblem;

    bool clean() const { return wrong + falseSuccesses + errors + foreignBytes == 0; }
};

namespace detail {

constexpr std::uint8_t kChip = 0x10;
constexpr std::uint8_t kBlockRegister = 0xB0;

// The bytes a transaction puts on the bus with send commands, from each START: every message's
// address byte (unless it continues the one before) and every byte it writes.
inline std::vector<std::uint8_t> busBytesOf(std::span<const I2cMessage> messages) {
    std::vector<std::uint8_t> bytes;
    for (const I2cMessage& m : messages) {
        if ((m.flags & I2cMessage::NoStart) == 0)
            bytes.push_back(static_cast<std::uint8_t>((m.address << 1) | (m.isRead() ? 1 : 0)));
        if (!m.isRead()) bytes.insert(bytes.end(), m.data.begin(), m.data.end());
    }
    return bytes;
}

// The sends of the trace that are not the caller's byte at their place counted from the START
// before them (a rerun starts again from its START), and every byte taken for a command that is
// none: a misread line.
inline int foreignBytesIn(const std::vector<sim::TraceEntry>& trace,
                          const std::vector<std::uint8_t>& expected, std::string& what) {
    int foreign = 0;
    std::size_t at = 0;
    for (const sim::TraceEntry& entry : trace) {
        if (entry.command.empty()) continue;
        const std::uint8_t code = entry.command[0];
        if (code == 0x80) at = 0;
        const bool send = (code == 0x90 || code == 0x91) && entry.command.size() == 2;
        const bool misread = entry.description.find("unknown command") != std::string::npos;
        if (send) {
            if (at >= expected.size() || expected[at] != entry.command[1] || misread) {
                ++foreign;
                if (what.empty()) what = "bus byte: " + sim::formatTrace(entry);
            }
            ++at;
        } else if (misread) {
            ++foreign;
            if (what.empty()) what = "misread: " + sim::formatTrace(entry);
        }
    }
    return foreign;
}

}  // namespace detail

inline Tally runCell(const Cell& cell, std::uint32_t seed = 7) {
    using namespace detail;
    auto simulated = sim::SimulatedBridge::Builder()
                         .withChip("registers", kChip)
                         .paced(true)
                         .rxBuffer(cell.rxBuffer)
                         .busTime(cell.busTime)
                         .build();
    auto& registers = simulated->chip<sim::RegisterChipModel>(kChip);
    std::mutex traceMutex;
    std::vector<sim::TraceEntry> trace;
    simulated->setTraceHook([&](const sim::TraceEntry& entry) {
        std::lock_guard lock(traceMutex);
        trace.push_back(entry);
    });

    if (cell.probedFirst) Bridge probing(simulated->devicePath(), {Bridge::kAutoPipeline});
    Bridge bridge(simulated->devicePath(), {cell.depth});
    std::vector<std::uint8_t> sentOnBus;
    bridge.setTransferObserver(
        [&](const TransferRecord& record) { sentOnBus = busBytesOf(record.messages); });
    SMBus smbus(bridge);
    const std::uint64_t lostByProbe = simulated->bytesDropped();

    std::mt19937 random(seed);
    auto randomBytes = [&](std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        return bytes;
    };
    Tally tally;
    auto problem = [&](const std::string& what) {
        if (tally.firstProblem.empty()) tally.firstProblem = what;
    };

    for (int n = 0; n < cell.operations; ++n) {
        // Fresh contents for every operation, and a register that moves, so that a value read
        // from the wrong place or a write that did not land shows.
        std::array<std::uint8_t, 256> contents{};
        for (auto& b : contents) b = static_cast<std::uint8_t>(random());
        registers.setRegisters(contents);
        const std::vector<std::uint8_t> block = randomBytes(1 + random() % 32);
        registers.setBlock(kBlockRegister, block);
        const auto reg = static_cast<std::uint8_t>(random() % 0x80);  // clear of the block's
        {
            std::lock_guard lock(traceMutex);
            trace.clear();
        }
        sentOnBus.clear();

        std::array<std::uint8_t, 256> expected = contents;
        std::vector<std::uint8_t> expectedBlock = block;
        std::vector<std::uint8_t> got, want;
        bool isWrite = false;
        bool raised = false;
        try {
            switch (cell.operation) {
                case Operation::ReadByte:
                    got = {smbus.readByteData(kChip, reg)};
                    want = {contents[reg]};
                    break;
                case Operation::ReadWord: {
                    const std::uint16_t word = smbus.readWordData(kChip, reg);
                    got = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
                    want = {contents[reg], contents[reg + 1]};
                    break;
                }
                case Operation::ReadBlock:
                    got = smbus.readBlockData(kChip, kBlockRegister);
                    want = block;
                    break;
                case Operation::ReadI2c: {
                    std::uint8_t pointer = reg;
                    got.assign(16, 0);
                    std::array messages{I2cMessage::write(kChip, {&pointer, 1}),
                                        I2cMessage::read(kChip, got)};
                    bridge.transfer(messages);
                    want.assign(contents.begin() + reg, contents.begin() + reg + 16);
                    break;
                }
                case Operation::WriteByte: {
                    isWrite = true;
                    const auto value = static_cast<std::uint8_t>(random());
                    smbus.writeByteData(kChip, reg, value);
                    expected[reg] = value;
                    break;
                }
                case Operation::WriteWord: {
                    isWrite = true;
                    const auto value = static_cast<std::uint16_t>(random());
                    smbus.writeWordData(kChip, reg, value);
                    expected[reg] = static_cast<std::uint8_t>(value);
                    expected[reg + 1] = static_cast<std::uint8_t>(value >> 8);
                    break;
                }
                case Operation::WriteBlock:
                    isWrite = true;
                    expectedBlock = randomBytes(32);
                    smbus.writeBlockData(kChip, kBlockRegister, expectedBlock);
                    break;
                case Operation::WriteI2c: {
                    isWrite = true;
                    std::vector<std::uint8_t> bytes = randomBytes(17);
                    bytes[0] = reg;
                    std::array messages{I2cMessage::write(kChip, bytes)};
                    bridge.transfer(messages);
                    std::copy(bytes.begin() + 1, bytes.end(), expected.begin() + reg);
                    break;
                }
            }
        } catch (const Error& e) {
            raised = true;
            ++tally.errors;
            problem(std::string("error: ") + e.what());
        }

        std::vector<sim::TraceEntry> seen;
        {
            std::lock_guard lock(traceMutex);
            seen = trace;
        }
        std::string what;
        const int foreign = foreignBytesIn(seen, sentOnBus, what);
        tally.foreignBytes += foreign;
        if (foreign) problem(what);
        // Whatever the operation, the chip holds what was asked for and nothing else.
        const bool chipRight =
            registers.registers() == expected && registers.block(kBlockRegister) == expectedBlock;
        if (raised) {
            continue;  // counted; what a failed write left is not judged
        } else if (isWrite) {
            if (!chipRight) {
                ++tally.falseSuccesses;
                problem("a write returned, and the chip does not hold what it asked for");
            } else {
                ++tally.right;
            }
        } else if (got != want) {
            ++tally.wrong;
            problem("a read returned other values than the chip holds");
        } else if (!chipRight) {
            ++tally.foreignBytes;
            problem("a read changed the chip's registers");
        } else {
            ++tally.right;
        }
    }
    tally.reruns = bridge.pipelineOverruns();
    tally.lost = simulated->bytesDropped() - lostByProbe;
    tally.depthAtEnd = bridge.pipelineDepth();
    tally.writeDepth = bridge.pipelineWriteDepth();
    return tally;
}

}  // namespace kalo::test::overruns
