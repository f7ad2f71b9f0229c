// kalo get, set, dump and transfer end to end against a simulated register chip: i2c-tools'
// command lines (less the bus number) in, i2c-tools' output out, and what the chip then holds.
// The expected outputs are i2c-tools' own for the same registers.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "RunTool.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::tool::test {
namespace {

using sim::Fault;
using sim::RegisterChipModel;
using sim::SimulatedBridge;
using Bytes = std::vector<std::uint8_t>;

// The 7-bit address. On the wire it is shifted left with the direction in bit 0: 0x60 to write,
// 0x61 to read.
constexpr std::uint8_t kChip = 0x30;

// A register chip at 0x30 whose register i holds i, on a pseudo-terminal, and every command
// the bridge serves.
struct RegisterChipBridge {
    // Builds the bridge first, then fills the chip through it, so the registers are set before a
    // test runs the tool.
    RegisterChipBridge() {
        bridge = SimulatedBridge::Builder()
                     .withChip<RegisterChipModel>(kChip)
                     .trace([this](const sim::TraceEntry& e) {
                         // The hook runs on the bridge's thread while the test thread may be in
                         // commands(), so both take the mutex.
                         std::lock_guard lock(mutex);
                         served.push_back(e.command);
                     })
                     .build();
        std::array<std::uint8_t, 256> values{};
        // With register i holding i, an expected output can be read off the address, and an
        // untouched register is easy to recognise.
        for (int i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(i);
        chip().setRegisters(values);
    }
    RegisterChipModel& chip() { return bridge->chip<RegisterChipModel>(kChip); }
    // Runs the tool against this bridge's pseudo-terminal. It does not clear served, so after
    // several runs commands() holds the commands of all of them in order.
    RunResult kalo(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--port", bridge->devicePath()};
        all.insert(all.end(), args.begin(), args.end());
        return runKalo(all);
    }
    // Returns a copy made under the lock, which the caller can compare while the bridge goes on.
    std::vector<Bytes> commands() {
        std::lock_guard lock(mutex);
        return served;
    }

    // The bridge ends first: its thread calls the trace hook, which uses the members above it.
    std::mutex mutex;
    std::vector<Bytes> served;
    std::unique_ptr<SimulatedBridge> bridge;
};

// One row of a table: a command line, what it must print and how it must exit, with optional steps
// before and after the run.
struct ToolCase {
    using Setup = std::function<void(RegisterChipBridge&)>;
    using Check = std::function<void(RegisterChipModel&)>;
    // The defaults let a row stop after the expected output. An empty Setup or Check tests false,
    // and runCases skips it.
    ToolCase(std::vector<std::string> a, int code, std::string o, std::string e = "", Setup s = {},
             Check c = {})
        : args(std::move(a)),
          exitCode(code),
          out(std::move(o)),
          err(std::move(e)),
          setup(std::move(s)),
          check(std::move(c)) {}

    // Starts at the subcommand; RegisterChipBridge::kalo puts --port and the device path in front.
    std::vector<std::string> args;
    // In these tables 0 is success, 1 a failure on the bus, such as a missing acknowledge or a bad
    // PEC, and 2 a command line the tool refuses.
    int exitCode;
    std::string out;  // the whole standard output
    std::string err;  // a part of standard error ("" = anything)
    Setup setup;
    Check check;
};

// Runs the rows independently, giving each its own bridge, so that registers, the chip's pointer
// and injected faults do not leak from one row to the next.
void runCases(const std::vector<ToolCase>& cases) {
    for (const auto& c : cases) {
        std::string line = "kalo";
        for (const auto& a : c.args) line += " " + a;
        // Adds the command line to a failure message; otherwise the rows would all report the same
        // source lines.
        SCOPED_TRACE(line);
        RegisterChipBridge sim;
        // Must come before the run: it puts the chip into PEC mode, defines block registers or
        // arms a fault that the command then meets.
        if (c.setup) c.setup(sim);
        auto r = sim.kalo(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        // Searching for an empty string finds it at position 0, so a row without expected error
        // text passes here whatever was printed.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // A refused command line must also show the usage text, which the rows therefore need not
        // repeat.
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find("usage: kalo"), std::string::npos) << r.err;
        }
        // The tool has exited by now, so the check sees what the chip was left with.
        if (c.check) c.check(sim.chip());
    }
}

// Makes a Setup that turns a register into a block register. The bytes are captured by copy
// because the lambda runs after this function has returned; an empty list is used where the tool
// is to write the block.
auto withBlock(std::uint8_t command, Bytes bytes) {
    return [=](RegisterChipBridge& s) { s.chip().setBlock(command, bytes); };
}
// Turns PEC on in the chip. The tool must then be asked for it with a p after the mode, as in
// "bp".
auto withPec = [](RegisterChipBridge& s) { s.chip().pec(true); };
// The bridge does not acknowledge the first send of this byte: one register read fails.
auto failingCommand(std::uint8_t command) {
    // The fault goes by the byte's value, not its role. For get with 0x12 it hits the register
    // address; for set with 0x55 it hits the data, which the tool reports as byte 2, counting the
    // register address as byte 1.
    return [=](RegisterChipBridge& s) { s.bridge->inject(Fault::nackByte(command)); };
}

// The error number when no chip acknowledges the address. A register byte that is refused gives
// 0x80040402 instead, and a wrong PEC 0x80040405.
const char* kAddressNack = "0x80040401";

// The rows go from successful reads through bus failures to refused command lines. A word is low
// byte first: registers 0x12 and 0x13 hold 0x12 and 0x13, so the word at 0x12 prints as 0x1312. A
// block read prints the data without its count.
TEST(KaloI2cTools, GetReadsAsI2cgetAndPrintsItsFormats) {
    runCases({
        {{"get", "-y", "0x30", "0x12"}, 0, "0x12\n"},
        {{"get", "0x30", "0x12", "b"}, 0, "0x12\n"},
        {{"get", "0x30", "0x12", "w"}, 0, "0x1312\n"},
        {{"get", "0x30", "0x10", "i", "4"}, 0, "0x10 0x11 0x12 0x13\n"},
        {{"get", "0x30", "0x10", "i"},
         0,
         [] {
             // Mode i without a count reads 32 bytes, here registers 0x10 to 0x2f, so the expected
             // line is built in a loop.
             std::string all;
             for (int i = 0x10; i < 0x30; ++i) {
                 char b[8];
                 // The first value has no space in front, the others have one. The longest text is
                 // 5 characters and the ending zero, which fits the 8 bytes.
                 std::snprintf(b, sizeof b, i == 0x10 ? "0x%02x" : " 0x%02x", i);
                 all += b;
             }
             return all + "\n";
         }()},
        {{"get", "0x30", "0xf0", "s"},
         0,
         "0x41 0x42 0x01 0xff\n",
         "",
         withBlock(0xF0, {0x41, 0x42, 0x01, 0xFF})},
        {{"get", "0x30", "0x40", "c"}, 0, "0x40\n"},
        {{"get", "0x30"}, 0, "0x00\n"},  // a receive byte at the pointer, 0 after power-up
        {{"get", "0x30", "0x12", "bp"}, 0, "0x12\n", "", withPec},
        {{"get", "0x30", "0x12", "wp"},
         0,
         "0x1312\n",
         "",
         [](RegisterChipBridge& s) {
             // A word is two data bytes, so the chip is told to send two from register 0x12 before
             // its PEC. The byte read with PEC above works without this call.
             s.chip().pec(true);
             s.chip().setReadLength(0x12, 2);
         }},
        {{"get", "0x30", "0xf0", "sp"},
         0,
         "0x07\n",
         "",
         [](RegisterChipBridge& s) {
             // Both settings are needed: the chip must send a PEC and 0xF0 must answer as a block.
             // The output shows the one data byte, with neither count nor PEC.
             s.chip().pec(true);
             s.chip().setBlock(0xF0, {0x07});
         }},
        // A chip without PEC answers 0x13 where the PEC should be.
        {{"get", "0x30", "0x12", "bp"}, 1, "", "0x80040405"},
        {{"get", "0x31", "0x12"}, 1, "", "No chip acknowledged address 0x31"},
        {{"get", "-a", "0x03", "0x12"}, 1, "", kAddressNack},
        {{"get", "0x30", "0x12"}, 1, "", "0x80040402", failingCommand(0x12)},
        {{"get", "0x03", "0x12"}, 2, "", "-a allows"},
        {{"get", "0x78"}, 2, "", "outside"},
        {{"get", "0x30", "0x100"}, 2, "", "not a byte"},
        {{"get", "0x30", "010"}, 2, "", "octal"},
        {{"get", "0x30", "0x10", "b", "4"}, 2, "", "mode i only"},
        {{"get", "0x30", "0x10", "i", "33"}, 2, "", "1-32"},
        {{"get", "0x30", "0x10", "ip"}, 2, "", "no PEC"},
        {{"get", "0x30", "0x10", "x"}, 2, "", "invalid mode 'x'"},
        {{"get", "0x30", "0x10", "w", "2", "3"}, 2, ""},
        {{"get"}, 2, ""},
    });
}

// With -m the new value is (value and mask) or (old and not mask): 0xf0 with mask 0x0f over 0x12
// gives 0x00 or 0x10, so 0x10. A readback that differs only prints a warning and the exit code
// stays 0, while a missing acknowledge gives 1.
TEST(KaloI2cTools, SetWritesAsI2csetWithMaskAndReadback) {
    runCases({
        {{"set", "-y", "0x30", "0x12", "0x55"},
         0,
         "",
         "",
         {},
         [](RegisterChipModel& c) { EXPECT_EQ(c.reg(0x12), 0x55); }},
        {{"set", "0x30", "0x20", "0xbeef", "w"},
         0,
         "",
         "",
         {},
         [](RegisterChipModel& c) { EXPECT_EQ(c.word(0x20), 0xBEEF); }},
        {{"set", "-r", "0x30", "0x12", "0x55"}, 0, "Value 0x55 written, readback matched\n"},
        {{"set", "-r", "0x30", "0x12", "0x1234", "w"},
         0,
         "Value 0x1234 written, readback matched\n"},
        // The bits outside the mask come from the register (0x12): i2cset -m writes 0x10 too.
        {{"set", "-m", "0x0f", "-r", "0x30", "0x12", "0xf0"},
         0,
         "Value 0x10 written, readback matched\n"},
        // Mode c: the data address alone, read back with a receive byte.
        {{"set", "-r", "0x30", "0x12"},
         0,
         "Value 0x12 written, readback matched\n",
         "",
         {},
         [](RegisterChipModel& c) {
             // The write sets the pointer to 0x12; the receive byte used for the readback returns
             // that register and moves the pointer on to 0x13.
             EXPECT_EQ(c.pointer(), 0x13);
             // No data byte was sent, so the register still holds its first value.
             EXPECT_EQ(c.reg(0x12), 0x12);
         }},
        // A block register answers its count to a byte read: the readback differs.
        {{"set", "-r", "0x30", "0xf0", "0x55"},
         0,
         "Warning - data mismatch - wrote 0x55, read back 0x02\n",
         "",
         withBlock(0xF0, {1, 2})},
        {{"set", "0x30", "0x40", "1", "2", "0x33", "i"},
         0,
         "",
         "",
         {},
         [](RegisterChipModel& c) {
             EXPECT_EQ(c.reg(0x40), 1);
             EXPECT_EQ(c.reg(0x42), 0x33);
             // The register after the last one written keeps its first value, which shows that the
             // write stopped after three bytes.
             EXPECT_EQ(c.reg(0x43), 0x43);
         }},
        {{"set", "0x30", "0xf0", "9", "8", "7", "s"},
         0,
         "",
         "",
         withBlock(0xF0, {}),
         [](RegisterChipModel& c) {
             // The block holds the three values alone: the count that goes before them on the wire
             // is not stored as data.
             EXPECT_EQ(c.block(0xF0), (Bytes{9, 8, 7}));
         }},
        {{"set", "0x30", "0x12", "0x77", "bp"},
         0,
         "",
         "",
         withPec,
         [](RegisterChipModel& c) {
             EXPECT_EQ(c.reg(0x12), 0x77);
             // The stored value alone would not show that the PEC was right; the chip's error
             // count does.
             EXPECT_EQ(c.pecErrors(), 0);
         }},
        {{"set", "0x30", "0xf0", "5", "6", "sp"},
         0,
         "",
         "",
         [](RegisterChipBridge& s) {
             // The chip checks PEC and 0xF0 accepts a block, so this row covers the PEC over a
             // write that also carries a count.
             s.chip().pec(true);
             s.chip().setBlock(0xF0, {});
         },
         [](RegisterChipModel& c) {
             EXPECT_EQ(c.block(0xF0), (Bytes{5, 6}));
             EXPECT_EQ(c.pecErrors(), 0);
         }},
        {{"set", "0x31", "0x12", "0x55"}, 1, "", "No chip acknowledged address 0x31"},
        {{"set", "-r", "0x30", "0x12", "0x55"},
         1,
         "",
         "did not acknowledge byte 2",
         failingCommand(0x55)},
        {{"set", "0x30", "0x12", "0x155"}, 2, "", "outside 0-0xff"},
        {{"set", "0x30", "0x12", "0x10000", "w"}, 2, "", "outside 0-0xffff"},
        {{"set", "0x30", "0x12", "1", "2"}, 2, "", "writes one value"},
        {{"set", "0x30", "0x12", "1", "c"}, 2, "", "mode c writes no value"},
        {{"set", "0x30", "0x12", "1", "ip"}, 2, "", "no PEC"},
        {{"set", "0x30", "0x12", "s"}, 2, "", "1 to 32 values"},
        {{"set", "-m", "1", "0x30", "0x12", "1", "2", "s"}, 2, "", "-m applies"},
        {{"set", "-r", "0x30", "0x12", "1", "2", "i"}, 2, "", "-r applies"},
        {{"set", "0x30"}, 2, ""},
    });
}

// The rows pin the exact columns, the blanks outside the range and the XX of a failed read. A dump
// with some failed reads still exits 0; one where nothing answers prints its XX grid and exits 1
// in byte mode, but prints no grid in mode i.
TEST(KaloI2cTools, DumpPrintsI2cdumpsGridsWithXXForFailedReads) {
    const std::string byteHeader =
        "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    // A word row covers eight registers, so each column head names the two low digits it can stand
    // for: the row "18:" uses the second one.
    const std::string wordHeader = "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    auto text = [](RegisterChipBridge& s) {
        // Fifteen bytes, so register 0x0f keeps its own value and ends the row as 0f. The text
        // column shows 0x01, 0x7f and 0x80 as question marks, while the space and the tilde print
        // as themselves.
        const std::string hello = "Hello\x01\x7f\x80 world~";
        s.chip().setBytes(0x00, Bytes(hello.begin(), hello.end()));
        // The read of register 3 fails once: its cell and its place in the text become X, and the
        // dump goes on with register 4.
        s.bridge->inject(Fault::nackByte(0x03));
    };
    // Mode w reads a word at each address, so neighbours overlap (1110, 1211) and one failure
    // costs one cell. Mode W steps by two, so the failure at 0x12 marks 0x12 and 0x13, and the
    // range must start at an even address. In the text column 0x00 and 0xff are dots and other
    // unprintable bytes question marks.
    runCases({
        {{"dump", "-y", "-r", "0x00-0x1f", "0x30"},
         0,
         byteHeader + "00: 48 65 6c XX 6f 01 7f 80 20 77 6f 72 6c 64 7e 0f    HelXo??? world~?\n"
                      "10: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f    ????????????????\n",
         "No size specified (using byte-data access)",
         text},
        {{"dump", "-r", "0x13-0x2a", "0x30", "b"},
         0,
         byteHeader + "10:          13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f       ?????????????\n"
                      "20: 20 21 22 23 24 25 26 27 28 29 2a                    !\"#$%&'()*     \n"},
        {{"dump", "-r", "0x10-0x17", "0x30", "w"},
         0,
         wordHeader + "10: 1110 1211 XXXX 1413 1514 1615 1716 1817 \n",
         "",
         failingCommand(0x12)},
        {{"dump", "-r", "0x13-0x1a", "0x30", "w"},
         0,
         wordHeader + "10:                1413 1514 1615 1716 1817 \n18: 1918 1a19 1b1a      "
                      "                    \n"},
        {{"dump", "-r", "0x10-0x1f", "0x30", "W"},
         0,
         byteHeader + "10: 10 11 XX XX 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f    ??XX????????????\n",
         "",
         failingCommand(0x12)},
        {{"dump", "-r", "0x05-0x44", "0x30", "i"},
         0,
         byteHeader + "00:                05 06 07 08 09 0a 0b 0c 0d 0e 0f         ???????????\n"
                      "10: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f    ????????????????\n"
                      "20: 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f     !\"#$%&'()*+,-./\n"
                      "30: 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f    0123456789:;<=>?\n"
                      "40: 40 41 42 43 44                                     @ABCD           \n"},
        {{"dump", "-r", "0x05-0x14", "0x30", "c"},
         0,
         byteHeader + "00:                05 06 07 08 09 0a 0b 0c 0d 0e 0f         ???????????\n"
                      "10: 10 11 12 13 14                                     ?????           \n"},
        {{"dump", "0x30", "s"},
         0,
         byteHeader + "00: 41 42 01 ff                                        AB?.\n",
         "SMBus block mode is deprecated",
         withBlock(0x00, {0x41, 0x42, 0x01, 0xFF})},
        {{"dump", "-r", "0x00-0x0f", "0x30", "bp"},
         0,
         byteHeader + "00: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f    .???????????????\n",
         "",
         withPec},
        // Nothing at the address: the grid of XX, then the failure.
        {{"dump", "-r", "0x00-0x0f", "0x31"},
         1,
         byteHeader + "00: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX    XXXXXXXXXXXXXXXX\n",
         "No chip acknowledged address 0x31"},
        {{"dump", "0x31", "i"}, 1, "", kAddressNack},
        {{"dump", "-r", "0x11-0x2f", "0x30", "W"}, 2, "", "FIRST must be even"},
        {{"dump", "-r", "5", "0x30"}, 2, "", "FIRST-LAST"},
        {{"dump", "-r", "0x20-0x10", "0x30"}, 2, "", "above"},
        {{"dump", "-r", "0x00-0x10", "0x30", "s"}, 2, "", "mode s"},
        {{"dump", "0x30", "ip"}, 2, "", "no PEC"},
        {{"dump", "0x30", "Wp"}, 2, "", "no PEC"},
        {{"dump", "0x30", "b", "1"}, 2, "", "banks"},
    });
}

// Without -r the range is the whole chip, registers 0x00 to 0xff.
TEST(KaloI2cTools, DumpOfAWholeChipHasSixteenRows) {
    RegisterChipBridge sim;
    auto r = sim.kalo({"dump", "-y", "0x30"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Sixteen rows of sixteen registers and the header line make 17 line ends. The notice about
    // the missing size is on standard error and does not count.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 17);
    EXPECT_NE(
        r.out.find("70: 70 71 72 73 74 75 76 77 78 79 7a 7b 7c 7d 7e 7f    pqrstuvwxyz{|}~?\n"),
        std::string::npos);
    // The leading line feed ties the match to the start of a row. The last character is a dot
    // because 0xff prints as one.
    EXPECT_NE(
        r.out.find("\nf0: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff    ???????????????.\n"),
        std::string::npos);
}

// A message without an address uses the one before it. The chip's pointer carries on between
// messages: after writing register 0x00 a read begins at 0x01, and r4 followed by r2 gives 0x10 to
// 0x15 without a gap.
TEST(KaloI2cTools, TransferRunsI2ctransferMessagesAsOneTransaction) {
    // Makes a Check that compares registers from first upwards. In the "7=" row the last expected
    // value, 0x43, is an untouched neighbour, which shows that the fill ended where the message
    // did.
    auto bytesAt = [](std::uint8_t first, Bytes expected) {
        return [=](RegisterChipModel& c) {
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(c.reg(static_cast<std::uint8_t>(first + i)), expected[i]) << i;
        };
    };
    // A suffix fills the rest of a write: = repeats the value, + and - count and wrap (0xff to
    // 0x00, 0x00 to 0xff), and p continues with a fixed pseudo-random sequence. The length
    // includes the register address, so w6 leaves five data bytes. r? takes its length from the
    // first byte read: count 3 gives four bytes, count included. The -v listing numbers messages
    // from 0, the error text from 1.
    runCases({
        {{"transfer", "-y", "w2@0x30", "0x00", "0x10", "r4"},
         0,
         "0x01 0x02 0x03 0x04\n",
         "",
         {},
         bytesAt(0x00, {0x10})},
        {{"transfer", "w1@0x30", "0x10", "r4", "r2"}, 0, "0x10 0x11 0x12 0x13\n0x14 0x15\n"},
        {{"transfer", "w1@0x30", "0xf0", "r?"},
         0,
         "0x03 0x01 0x02 0x03\n",
         "",
         withBlock(0xF0, {1, 2, 3})},
        {{"transfer", "-v", "w1@0x30", "0xf0", "r?", "r0"},
         0,
         "msg 0: addr 0x30, write, len 1, buf 0xf0\n"
         "msg 1: addr 0x30, read, len 4, buf 0x03 0x01 0x02 0x03\n"
         "msg 2: addr 0x30, read, len 0\n",
         "",
         withBlock(0xF0, {1, 2, 3})},
        {{"transfer", "r0@0x30"}, 0, ""},
        {{"transfer", "w8@0x30", "0x40", "0p"},
         0,
         "",
         "",
         {},
         bytesAt(0x40, {0x00, 0x50, 0xb0, 0x71, 0xee, 0x04, 0x58})},
        {{"transfer", "w5@0x30", "0x40", "0x37p"},
         0,
         "",
         "",
         {},
         bytesAt(0x40, {0x37, 0x72, 0xec, 0x08})},
        {{"transfer", "w6@0x30", "0x40", "0xfe+"},
         0,
         "",
         "",
         {},
         bytesAt(0x40, {0xfe, 0xff, 0x00, 0x01, 0x02})},
        {{"transfer", "w6@0x30", "0x40", "0x01-"},
         0,
         "",
         "",
         {},
         bytesAt(0x40, {0x01, 0x00, 0xff, 0xfe, 0xfd})},
        {{"transfer", "w4@0x30", "0x40", "0x99", "7="},
         0,
         "",
         "",
         {},
         bytesAt(0x40, {0x99, 0x07, 0x07, 0x43})},
        {{"transfer", "w1@0x31", "0x00", "r1"}, 1, "", "No chip acknowledged address 0x31"},
        {{"transfer", "w1@0x30", "0x00", "r1@0x31"}, 1, "", "address 0x31 (read, message 2)"},
        {{"transfer", "w2@0x30", "0x00"}, 2, "", "needs 2 data bytes, 1 given"},
        {{"transfer", "w1@0x30", "0x00", "0x01"}, 2, "", "has all its data bytes"},
        {{"transfer", "r2"}, 2, "", "needs an address"},
        {{"transfer", "x2@0x30"}, 2, "", "not a message"},
        {{"transfer", "w?@0x30"}, 2, "", "only a read"},
        {{"transfer", "w1@0x30", "0x100"}, 2, "", "not a byte"},
        {{"transfer", "w1@0x78", "1"}, 2, "", "outside"},
        {{"transfer", "r8193@0x30"}, 2, "", "0-8192"},
        {{"transfer"}, 2, ""},
    });
}

TEST(KaloI2cTools, TransferRefusesMoreThanFortyTwoMessages) {
    std::vector<std::string> args{"transfer"};
    // One message more than the limit, so the test fails if the limit moves up.
    for (int i = 0; i < 43; ++i) args.push_back("r1@0x30");
    RegisterChipBridge sim;
    auto r = sim.kalo(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("at most 42 messages"), std::string::npos) << r.err;
    // The command line is refused before anything is sent to the bridge, so no part of the
    // transfer reaches the bus.
    EXPECT_TRUE(sim.commands().empty());
}

// The SMBus shapes as the bridge sees them: i2cget's c mode is two transactions, a word read one
// with a REPEATED START, and a failed message still ends with a STOP.
TEST(KaloI2cTools, CommandsReachTheWireAsSmbusTransfers) {
    // The bridge's one-byte commands. The last two each receive a byte and then answer it with ACK
    // or NACK, so a read of two bytes is ack, nack: the last byte is refused to end the read.
    const Bytes start{0x80}, restart{0x81}, stop{0x82}, ack{0xA1}, nack{0xA2};
    // Sending takes two bytes, the command and then the value to put on the bus.
    auto send = [](std::uint8_t b) { return Bytes{0x91, b}; };
    {
        // A fresh bridge in each block, because the recorded commands pile up over the runs of one
        // bridge.
        RegisterChipBridge sim;
        ASSERT_EQ(sim.kalo({"get", "0x30", "0x12", "w"}).exitCode, 0);
        // 0x30 shifted left is 0x60 for the write; the restart then addresses the chip again with
        // the read bit set, 0x61.
        EXPECT_EQ(sim.commands(), (std::vector<Bytes>{start, send(0x60), send(0x12), restart,
                                                      send(0x61), ack, nack, stop}));
    }
    {
        RegisterChipBridge sim;
        ASSERT_EQ(sim.kalo({"get", "0x30", "0x12", "c"}).exitCode, 0);
        // The stop before the second start splits this into two transactions, where the word read
        // above keeps the bus between its halves.
        EXPECT_EQ(sim.commands(), (std::vector<Bytes>{start, send(0x60), send(0x12), stop, start,
                                                      send(0x61), nack, stop}));
    }
    {
        RegisterChipBridge sim;
        ASSERT_EQ(sim.kalo({"transfer", "w1@0x31", "0x00", "r1"}).exitCode, 1);
        // 0x62 is 0x31 shifted left. Nothing acknowledges it, so the register byte and the read
        // are never sent, but the stop still frees the bus.
        EXPECT_EQ(sim.commands(), (std::vector<Bytes>{start, send(0x62), stop}));
    }
}

TEST(KaloI2cTools, TraceAndJsonCoverTheNewCommands) {
    RegisterChipBridge sim;
    auto traced = sim.kalo({"--trace", "get", "0x30", "0x12"});
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    // The trace goes to standard error, so the output stays what a script expects from a plain
    // get.
    EXPECT_EQ(traced.out, "0x12\n");
    EXPECT_NE(traced.err.find("S 0x30 W ACK 0x12 ACK Sr 0x30 R ACK 0x12 NACK P"), std::string::npos)
        << traced.err;

    auto get = sim.kalo({"--json", "get", "0x30", "0x10", "i", "2"}).json();
    EXPECT_TRUE(get["ok"].get<bool>());
    // The braces build a JSON array of strings; values are hexadecimal text in the JSON too, not
    // numbers.
    EXPECT_EQ(get["bytes"], (nlohmann::json{"0x10", "0x11"}));

    auto transfer = sim.kalo({"--json", "transfer", "w1@0x30", "0x20", "r1"}).json();
    // Index 0 is the write, so the read is message 1. Register 0x20 holds 0x20.
    EXPECT_EQ(transfer["messages"][1]["bytes"], (nlohmann::json{"0x20"}));
    EXPECT_EQ(transfer["messages"][1]["direction"], "read");

    auto dump = sim.kalo({"--json", "dump", "-r", "0x00-0x01", "0x30"}).json();
    EXPECT_EQ(dump["values"], (nlohmann::json{"0x00", "0x01"}));

    // With --json a failure is also reported on standard output, which is why json() can parse it
    // although the exit code is 1.
    auto failed = sim.kalo({"--json", "set", "0x31", "0x00", "0x00"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.json()["error"]["number"], kAddressNack);
}

TEST(KaloI2cTools, RawReceivesNBytesAndExitsOneOnANack) {
    RegisterChipBridge sim;
    // raw adds nothing of its own: the address bytes are given already shifted, and the restart
    // and stop are written out as steps.
    auto r = sim.kalo({"raw", "start", "send", "0x60", "send", "0x20", "restart", "send", "0x61",
                       "recv", "3", "stop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "start             ok\n"
              "send 0x60         ACK\n"
              "send 0x20         ACK\n"
              "restart           ok\n"
              "send 0x61         ACK\n"
              "recv 3            0x20 0x21 0x22\n"
              "stop              ok\n");

    // 0x62 addresses 0x31, where no chip answers.
    auto nacked = sim.kalo({"raw", "start", "send", "0x62", "stop"});
    EXPECT_EQ(nacked.exitCode, 1);
    EXPECT_EQ(nacked.out, "start             ok\nsend 0x62         NACK\nstop              ok\n")
        << "the steps after the NACK still run";
    EXPECT_NE(nacked.err.find("did not acknowledge send 0x62"), std::string::npos) << nacked.err;
    // The commands of both runs are in the list, so the last one belongs to the second run: the
    // stop was really sent after the NACK.
    EXPECT_EQ(sim.commands().back(), Bytes{0x82});

    // A receive needs at least one byte, and a count of 0 is refused as a wrong command line.
    EXPECT_EQ(sim.kalo({"raw", "recv", "0"}).exitCode, 2);
}

// `kalo recover` frees a bus that a slave holds and says so.
TEST(KaloRecover, FreesAHeldBusAndSaysWhatItSaw) {
    RegisterChipBridge bench;
    bench.bridge->holdSda(kChip);
    auto held = bench.kalo({"get", "-y", "0x30", "0x00"});
    EXPECT_EQ(held.exitCode, 1) << held.out;
    EXPECT_NE(held.err.find("`kalo recover` clocks it free"), std::string::npos) << held.err;
    auto r = bench.kalo({"--json", "recover"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.json()["freed"], true);
    EXPECT_EQ(r.json()["attempts"], 1);
    EXPECT_FALSE(bench.bridge->sdaHeld());
    EXPECT_EQ(bench.kalo({"get", "-y", "0x30", "0x07"}).out, "0x07\n");

    // On a free bus the bridge refuses the clocking; the verdict comes before that step.
    auto free = bench.kalo({"recover"});
    ASSERT_EQ(free.exitCode, 0) << free.err;
    EXPECT_EQ(free.out.rfind("the bus is free after 1 attempt; the steps:\n", 0), 0u) << free.out;
}

}  // namespace
// A TCA9548A at 0x70 with a register chip at 0x30 behind channels 0 and 1: --port PATH#0x70/1
// makes every command talk to channel 1, and scan --mux lists what each channel holds.
TEST(KaloMuxChannels, PortNamesAChannelAndScanListsEachChannelsChips) {
    auto left = std::make_shared<sim::RegisterChipModel>(),
         right = std::make_shared<sim::RegisterChipModel>();
    left->setReg(0x10, 0x5A);
    right->setReg(0x10, 0xA5);
    auto bench = SimulatedBridge::Builder()
                     .withChip("tca9548a", 0x70)
                     .withChip(left, sim::ChipAddress(0x70, 0, 0x30))
                     .withChip(right, sim::ChipAddress(0x70, 3, 0x30))
                     .withChip("ds1631", 0x48)
                     .timeScale(0.05)
                     .build();
    const std::string port = bench->devicePath();
    for (auto [channel, value] : {std::pair{"0", "0x5a"}, std::pair{"3", "0xa5"}}) {
        const RunResult got = runKalo({"--port", port + "#0x70/" + channel, "get", "0x30", "0x10"});
        EXPECT_EQ(got.exitCode, 0) << got.err;
        EXPECT_EQ(got.out, std::string(value) + "\n");
    }
    const RunResult absent = runKalo({"--port", port + "#0x71/0", "get", "0x30", "0x10"});
    EXPECT_NE(absent.exitCode, 0);
    EXPECT_NE(absent.err.find("Selecting channel 0 of the mux at 0x71"), std::string::npos)
        << absent.err;

    auto& mux = bench->chip<sim::Tca9548aModel>(0x70);
    const std::uint8_t before = mux.control();
    const RunResult scanned = runKalo({"--json", "--port", port, "scan", "--mux", "0x70"});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
    const nlohmann::json channels = scanned.json()["mux"]["channels"];
    ASSERT_EQ(channels.size(), 8u);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const nlohmann::json& found = channels[c]["found"];
        if (c == 0 || c == 3) {
            ASSERT_EQ(found.size(), 1u);  // the chip behind it, not the bus's own 0x48 and 0x70
            EXPECT_EQ(found[0]["address"], "0x30");
        } else {
            EXPECT_TRUE(found.empty()) << found;
        }
    }
    EXPECT_EQ(mux.control(), before);  // put back as found
    const RunResult text = runKalo({"--port", port, "scan", "--mux", "0x70"});
    EXPECT_NE(text.out.find("  channel 3:  0x30"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  channel 1:  none"), std::string::npos) << text.out;
}

}  // namespace kalo::tool::test
