// The kalo program with bad input and on a bridge it must not harm: arguments out of range,
// files that are not files, output that cannot be written, and the demo on a port that is (as far
// as the tool can tell) a real bridge.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "KaloOnBridge.h"

namespace kalo::tool::test {
namespace {

// Plain, case-sensitive substring search. Expected messages are given as fragments, so the text
// around them may change without breaking a test. An empty part would match any text.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- arguments ------------------------------------------------------------------------------

TEST(KaloArguments, ValuesOutsideTheirRangeExitTwoNamingTheRange) {
    const std::string directory = std::filesystem::temp_directory_path().string();
    // A socket file, as kalo serve --socket leaves one (nobody listens on this one).
    const std::string socketFile = temporaryFile("bench.sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketFile.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketFile;
    ::close(fd);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        // Temperatures are refused by the chip layer's conversion, in its words.
        {{"--sim", "ds1631", "th", "200"}, "TH: The temperature 200.0 degC is outside the"},
        {{"--sim", "ds1631", "tl", "-55.5"}, "outside the thermometers' range, -55 to +125 degC"},
        {{"--sim", "ds1631", "th", "300F"}, "The temperature 148.8889 degC is outside"},
        {{"--sim", "ds1631", "th", "inf"}, "TH: 'inf' is not a decimal number (25, -10.5)"},
        {{"--sim", "ds1631", "th", "nan"}, "TH: 'nan' is not a decimal number"},
        {{"--sim", "ds1631", "th", "abc"}, "TH: 'abc' is not a decimal number"},
        {{"--sim", "ds1631", "th", "28K"}, "TH: '28K' is not a decimal number"},
        {{"--sim", "ds1775", "tos", "1e3"}, "T_OS: '1e3' is not a decimal number"},
        {{"--sim", "ds1775", "tos", "1000"}, "T_OS: The temperature 1000.0 degC is outside"},
        // Every number a user types is read one way: a leading 0 is refused, as i2c-tools would
        // read it as octal.
        {{"--sim", "ds1631", "config", "010"},
         "configuration: '010' has a leading 0, which i2c-tools reads as octal"},
        {{"--sim", "ds1631", "th", "028"}, "TH: '028' has a leading 0"},
        {{"--sim", "ds1631", "th", "+28"}, "TH: '+28' is not a decimal number"},
        {{"--sim", "pcf8574a", "-a", "072", "read"}, "--address: '072' has a leading 0"},
        {{"--sim", "eeprom", "read", "04"}, "address: '04' has a leading 0"},
        {{"--sim", "ads1100", "read", "--vref", "05"}, "--vref: '05' has a leading 0"},
        // The converter's reference within its range wherever it is given.
        {{"--sim", "log", "ads1100", "--vref", "50"}, "--vref: 50 is outside 2.7..5.5 V"},
        {{"--sim", "serve", "--ads1100-supply", "50"},
         "--ads1100-supply: 50 is outside 2.7..5.5 V"},
        {{"--sim", "serve", "--metrics", "127.0.0.1:0", "--chip", "pcf8574a@072"},
         "--chip 'pcf8574a@072': the address '072' has a leading 0"},
        {{"--sim", "serve", "--ads1100-supply", "05.0"}, "'05.0' has a leading 0"},
        // Field values, by the chip layer's table of the field.
        {{"--sim", "ds1631", "resolution", "13"},
         "resolution: '13' is not one of 9 bits, 10 bits, 11 bits or 12 bits"},
        {{"--sim", "ds1775", "faults", "3"}, "'3' is not one of 1 fault, 2 faults, 4 faults"},
        {{"--sim", "ads1100", "gain", "3"}, "gain: '3' is not one of 1, 2, 4 or 8"},
        {{"--sim", "ads1100", "rate", "64"}, "data_rate: '64' is not one of 128 SPS"},
        {{"--sim", "ds1631", "read", "--watch", "nan"}, "--watch: 'nan' is not a decimal number"},
        {{"--sim", "ds1631", "read", "--watch", "0"}, "--watch: 0 is outside 0.01..86400 seconds"},
        {{"--sim", "ds1775", "read", "--watch", "inf"}, "'inf' is not a decimal number"},
        {{"--sim", "mcp23016", "read", "--watch", "1000000"}, "outside 0.01..86400 seconds"},
        {{"--sim", "pcf8574a", "read", "--watch", "1", "--count", "0"},
         "--count: 0 is outside 1..1000000000"},
        {{"--sim", "pcf8574a", "read", "--watch", "1", "--count", "2.5"},
         "--count: '2.5' is not a number"},
        {{"--sim", "ds1631", "read", "--count", "3"}, "--count requires --watch"},
        {{"--sim", "ads1100", "read", "--vref", "nan"}, "--vref: 'nan' is not a decimal number"},
        {{"--sim", "ads1100", "read", "--vref", "0"}, "--vref: 0 is outside 2.7..5.5 V"},
        {{"--sim", "ads1100", "read", "--vref", "5V"}, "--vref: '5V' is not a decimal number"},
        {{"--port", "0x100", "scan"}, "port numbers are 1 to 255"},
        {{"--port", "/dev/ptmx", "scan"}, "pseudo-terminal multiplexer"},
        {{"--port", "/dev/null", "scan"}, "not a serial port"},
        {{"--port", directory, "scan"}, "is not a serial device (a directory)"},
        {{"--port", socketFile, "scan"},
         "is a socket, not a serial device: programs reach a bus "
         "server's socket with kalo run --socket"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + ' ';
        auto r = runKalo(c.args);
        EXPECT_EQ(r.exitCode, 2) << line << '\n' << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << line << '\n' << r.err;
        EXPECT_TRUE(contains(r.err, "usage: kalo")) << line << '\n' << r.err;
    }
    ::unlink(socketFile.c_str());
}

// The two runs reach the usage text by different ways: the first has a well-formed argument whose
// value is refused, the second lacks a required argument. Both must show the usage of the
// subcommand, not that of the whole program.
TEST(KaloArguments, AUsageErrorShowsTheUsageOfItsCommand) {
    auto r = runKalo({"--sim", "ds1631", "th", "200"});
    EXPECT_TRUE(contains(r.err, "usage: kalo ds1631 th [OPTIONS] [temperature]")) << r.err;
    auto parse = runKalo({"--sim", "eeprom", "read"});  // the address is missing
    EXPECT_EQ(parse.exitCode, 2);
    EXPECT_TRUE(contains(parse.err, "usage: kalo eeprom read [OPTIONS] address [count]"))
        << parse.err;
}

// 0x10 is port 16, and numbered ports count from 1 while the ttyS devices count from 0, hence
// ttyS15. The machine may or may not have that device, so the test only rules out exit code 2 and
// reads the device name from the JSON, which has to be there either way.
TEST(KaloArguments, APortNumberMayBeHex) {
    auto r = runKalo({"--json", "--port", "0x10", "pcf8574a", "read"});
    EXPECT_NE(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.json()["bridge"]["device"], "/dev/ttyS15");
}

// 200 and -60 lie outside -55..125, and inf and nan are not finite. The command list is checked
// inside the loop so that a failure names its value. The register comparison at the end covers the
// four runs together.
TEST_F(KaloOnBridge, ARefusedValueReachesNoChip) {
    auto& chip = bridge->chip<sim::Ds1631Model>(0x48);
    const auto before = chip.thRegister();
    for (const char* value : {"200", "inf", "nan", "-60"}) {
        auto r = kalo({"ds1631", "th", value});
        EXPECT_EQ(r.exitCode, 2) << value << r.err;
        EXPECT_TRUE(commands().empty()) << value;
    }
    EXPECT_EQ(chip.thRegister(), before);
}

// ---- files ----------------------------------------------------------------------------------

class KaloEepromFiles : public KaloOnBridge {
  protected:
    // Removing a path that does not exist is no error here, so a test may delete or never create a
    // file it has listed.
    void TearDown() override {
        for (const auto& path : made) std::filesystem::remove(path);
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the path is handed to the tool. An existing file of that name is overwritten. Binary
    // mode and std::string let the contents hold zero bytes.
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = temporaryFile(name);
        std::ofstream(path, std::ios::binary) << bytes;
        made.push_back(path);
        return path;
    }
    // Paths to delete after the test. A test that creates a file without file(), such as a FIFO,
    // must add it here itself.
    std::vector<std::string> made;
};

// These refusals exit with 1, not 2: the command line is well formed and it is the file that
// cannot be used. The empty command list shows that the file is examined before any bus traffic,
// and the contents are compared once more at the end.
TEST_F(KaloEepromFiles, WhatIsNotAFileOfAtMostSixteenBytesIsRefusedBeforeTheChipIsTouched) {
    auto& chip = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    const auto contents = chip.contents();
    const std::string fifo = temporaryFile("fifo");
    // Nothing opens the writing end of this FIFO, so an ordinary blocking open for reading would
    // wait forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    made.push_back(fifo);
    // Seventeen bytes is the smallest size over the limit of 16. The "missing" path is only a
    // name; nothing is created there.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/dev/zero", "a character device"},
        {std::filesystem::temp_directory_path().string(), "a directory"},
        {fifo, "a pipe (FIFO)"},
        {temporaryFile("missing"), "No such file or directory"},
        {file("seventeen", std::string(17, 'x')), "holds more than 16 bytes"},
        {file("empty", ""), "is empty"},
    };
    // Both commands take their bytes from a file, but only load writes the chip, so both have to
    // refuse the same inputs in the same way.
    for (const auto& [path, message] : cases) {
        for (const char* command : {"verify", "load"}) {
            // A FIFO that blocked, or /dev/zero read to its end, would be killed at the limit.
            RunOptions options;
            options.limit = std::chrono::seconds(30);
            auto r = kalo({"eeprom", command, path}, options);
            EXPECT_EQ(r.exitCode, 1) << command << ' ' << path << '\n' << r.err;
            EXPECT_TRUE(contains(r.err, message)) << command << ' ' << path << '\n' << r.err;
            EXPECT_TRUE(commands().empty()) << command << ' ' << path;
        }
    }
    EXPECT_EQ(chip.contents(), contents);
}

TEST_F(KaloEepromFiles, StandardInputIsReadForADash) {
    // The two bytes piped in land at addresses 0x00 and 0x01. The verify that follows is given the
    // same input again, so it succeeds only if the load stored those bytes.
    auto& chip = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    RunOptions input;
    input.input = "KA";
    auto loaded = kalo({"eeprom", "load", "-"}, input);
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(chip.byteAt(0x00), 'K');
    EXPECT_EQ(chip.byteAt(0x01), 'A');
    EXPECT_EQ(kalo({"eeprom", "verify", "-"}, input).exitCode, 0);
    // Input from a pipe has no size to look up beforehand, so the limit of 16 must hold while
    // reading. The message names standard input where it would otherwise name a path.
    input.input = std::string(40, 'x');
    auto tooLong = kalo({"eeprom", "verify", "-"}, input);
    EXPECT_EQ(tooLong.exitCode, 1);
    EXPECT_TRUE(contains(tooLong.err, "standard input holds more than 16 bytes")) << tooLong.err;
}

TEST_F(KaloEepromFiles, ALoadThatStopsMidwaySaysWhichBytesItWrote) {
    auto& chip = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    // 0xFF is not among the bytes to be loaded, so an address that still holds it was not written.
    std::array<std::uint8_t, 16> blank;
    blank.fill(0xFF);
    chip.setContents(blank);
    // Byte n of the file goes to address n: 0x11 to 0x00 and 0x22 to 0x01 are stored, 0x5A for
    // 0x02 is refused, and 0x44 is not sent. That gives two written bytes and a stop at 0x02. The
    // fault matches by value, so 0x5A must appear only once in this data.
    const std::string path = file("four", "\x11\x22\x5A\x44");
    // The chip does not acknowledge the third byte's data: the load stops there.
    bridge->inject(sim::Fault::nackByte(0x5A));
    auto j = kalo({"--json", "eeprom", "load", path});
    EXPECT_EQ(j.exitCode, 1);
    auto result = j.json();
    EXPECT_FALSE(result["ok"].get<bool>());
    EXPECT_EQ(result["written"], 2);
    ASSERT_EQ(result["written_bytes"].size(), 2u);
    EXPECT_EQ(result["written_bytes"][0]["address"], "0x00");
    EXPECT_EQ(result["written_bytes"][1]["address"], "0x01");
    EXPECT_EQ(result["stopped_at"], "0x02");
    EXPECT_EQ(result["error"]["number"], "0x80040402");  // the data byte was not acknowledged
    EXPECT_EQ(chip.byteAt(0x01), 0x22);
    EXPECT_EQ(chip.byteAt(0x02), 0xFF);

    // The JSON run left 0x11 and 0x22 in the chip. Blanking it and setting the fault again gives
    // the text run the same starting point.
    chip.setContents(blank);
    bridge->inject(sim::Fault::nackByte(0x5A));
    auto text = kalo({"eeprom", "load", path});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(contains(text.out,
                         "load stopped at 0x02: 2 byte(s) written before it (0x00 0x01), the "
                         "rest not written"))
        << text.out;
}

// With the chip gone the read fails, and the old file must survive that. The tool therefore must
// not truncate the target before it holds the chip's bytes.
TEST_F(KaloEepromFiles, SaveReplacesAFileOnlyWhenTheChipWasRead) {
    const std::string path = file("saved", "old contents");
    bridge->removeChip(0x50);
    EXPECT_EQ(kalo({"eeprom", "save", path}).exitCode, 1);
    std::ifstream in(path);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "old contents");
    EXPECT_EQ(kalo({"eeprom", "save", "/dev/full"}).exitCode, 1);
}

// ---- output ---------------------------------------------------------------------------------

TEST(KaloOutput, OutputThatCannotBeWrittenExitsOneWithTheReason) {
    // When close is set, the program runs with its standard output closed; otherwise its output
    // goes to /dev/full, a device on which writes fail for lack of space.
    struct Case {
        std::vector<std::string> args;
        bool close;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--sim", "scan"}, false, "cannot write standard output: No space left on device"},
        {{"--sim", "--json", "eeprom"}, false, "No space left on device"},
        {{"--help"}, false, "No space left on device"},
        // A watch without a count ends at the first line it cannot write.
        {{"--sim", "pcf8574a", "read", "--watch", "0.01"}, false, "No space left on device"},
        {{"--sim", "scan"}, true, "standard output is closed"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        // The watch without a count has no end of its own. If it ignored the failed write, this
        // limit would stop it and the exit code check would fail.
        options.limit = std::chrono::seconds(30);
        options.outputFile = c.close ? "" : "/dev/full";
        options.closeOutput = c.close;
        auto r = runKalo(c.args, options);
        EXPECT_EQ(r.exitCode, 1) << c.args.back() << '\n' << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args.back() << '\n' << r.err;
    }
}

TEST_F(KaloOnBridge, AJsonWatchIsOneObjectPerLineUpToItsError) {
    // 0x71 is the read address byte of the chip at 0x38: 0x38 * 2 + 1. Two reads succeed and the
    // third fails, so five requested readings give three lines: two with the port value and one
    // with the error. The error ends the watch, so the fourth and fifth reads never happen.
    bridge->chip<sim::Pcf8574aModel>(0x38).setExternalLevels(0x3C);
    // The third read of the port is not acknowledged.
    bridge->inject(sim::Fault::nackByte(0x71).nthMatch(3));
    auto r = kalo({"--json", "pcf8574a", "read", "--watch", "0.01", "--count", "5"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<json> lines;
    ASSERT_NO_THROW(lines = r.jsonLines()) << r.out;
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1]["port"], "0x3C");
    EXPECT_FALSE(lines[2]["ok"].get<bool>());
    EXPECT_EQ(lines[2]["error"]["number"], "0x80040401");
}

// ---- the demo on a real port ----------------------------------------------------------------

// The "$ kalo ..." lines the demo printed after `heading`.
std::vector<std::string> commandsShownAfter(const std::string& out, const std::string& heading) {
    // A missing heading gives an empty list. Otherwise the search runs from the heading to the end
    // of the output, not just to the next heading. Only lines that begin with the prompt count,
    // and the prompt's two characters are dropped: "$ kalo ds1631 stop" becomes "kalo ds1631
    // stop".
    std::vector<std::string> commands;
    std::size_t at = out.find(heading);
    if (at == std::string::npos) return commands;
    std::istringstream lines(out.substr(at));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("$ kalo ", 0) == 0) commands.push_back(line.substr(2));
    return commands;
}

// What the tour could change, chip by chip (of those on the bus).
std::map<std::string, int> chipState(SimulatedBridge& bridge) {
    // A flat map of named numbers lets two snapshots be compared with one equality, and a failed
    // comparison prints the names that differ.
    std::map<std::string, int> state;
    bool pcf8574a = false;
    // Only the chip at 0x38 is looked for first, because one test removes it. The others are
    // fetched directly and must be on the bus.
    for (const auto& [address, chip] : bridge.chips()) pcf8574a = pcf8574a || address == 0x38;
    auto& ds1631 = bridge.chip<sim::Ds1631Model>(0x48);
    state["ds1631 th"] = ds1631.thRegister();
    state["ds1631 tl"] = ds1631.tlRegister();
    // DONE changes by itself as conversions finish, so keeping it would make equal settings
    // compare as different.
    state["ds1631 configuration"] = ds1631.configuration() & 0x7F;  // without DONE
    state["ds1631 converting"] = ds1631.converting();
    state["ads1100 configuration"] = bridge.chip<sim::Ads1100Model>(0x4A).configuration();
    auto& mcp = bridge.chip<sim::Mcp23016Model>(0x20);
    for (std::uint8_t r = 0x02; r <= 0x07; ++r) state["mcp23016 " + hexText(r)] = mcp.reg(r);
    if (pcf8574a) state["pcf8574a latch"] = bridge.chip<sim::Pcf8574aModel>(0x38).latch();
    auto contents = bridge.chip<sim::Eeprom24xx00Model>(0x50).contents();
    // One entry for each byte, so a mismatch shows its address.
    for (int i = 0; i < 16; ++i) state["eeprom " + std::to_string(i)] = contents[i];
    return state;
}

class KaloDemoOnAPort : public KaloOnBridge {
  protected:
    // The base class goes first because the chips are reached through its bridge. The snapshot
    // comes last so that it includes the values set here. A test that changes a chip's starting
    // state afterwards must take the snapshot again.
    void SetUp() override {
        KaloOnBridge::SetUp();
        // Chips as a board might have them: not as the tour leaves them.
        bridge->chip<sim::Ds1631Model>(0x48).setThRegister(0x1C80);  // 28.5 degC
        bridge->chip<sim::Mcp23016Model>(0x20).setExternalLevels(0, 0x0F);
        std::array<std::uint8_t, 16> contents{};
        // The bytes are 0xC0 to 0xCF, each different and none equal to the 0x4B and 0x41 that the
        // tour writes, so a byte that was not put back, or was put back at the wrong address,
        // shows.
        for (int i = 0; i < 16; ++i) contents[i] = static_cast<std::uint8_t>(0xC0 + i);
        bridge->chip<sim::Eeprom24xx00Model>(0x50).setContents(contents);
        before = chipState(*bridge);
    }
    std::map<std::string, int> before;
};

// Equal contents alone would not reveal a write of the same value, so the EEPROM's write cycles
// are compared too. The expected text places the skip notice directly under the command it belongs
// to.
TEST_F(KaloDemoOnAPort, OnlyReadsUnlessAllowedToWrite) {
    auto& eeprom = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    const int cycles = eeprom.writeCycles();
    auto r = kalo({"demo"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "$ kalo ds1631 th 30\n  skipped: it writes the DS1631's TH"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "$ kalo eeprom write 0x00 0x4B 0x41\n  skipped")) << r.out;
    EXPECT_TRUE(contains(r.out, "$ kalo mcp23016 dump")) << r.out;
    EXPECT_FALSE(contains(r.out, "Putting back")) << r.out;
    EXPECT_EQ(chipState(*bridge), before);
    EXPECT_EQ(eeprom.writeCycles(), cycles);
    // The snapshot does not hold the temperature. 0xC400 is -60 degC, which the DS1631 reports
    // until its first conversion is done, so this shows that no conversion was completed.
    EXPECT_EQ(bridge->chip<sim::Ds1631Model>(0x48).temperatureRegister(), 0xC400);
}

TEST_F(KaloDemoOnAPort, PutsBackWhatItChangedWhenAllowedToWrite) {
    auto& eeprom = bridge->chip<sim::Eeprom24xx00Model>(0x50);
    const int cycles = eeprom.writeCycles();
    auto r = kalo({"demo", "--allow-writes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The commands undo the tour's changes in reverse order, and the list is compared whole, so a
    // missing, extra or reordered one fails. The values come from SetUp where it set them: 0xC0
    // and 0xC1 are the first EEPROM bytes, and 28.5 is the threshold 0x1C80.
    const std::vector<std::string> restored{"kalo eeprom write 0x00 0xC0 0xC1",
                                            "kalo pcf8574a write 0xFF",
                                            "kalo mcp23016 set olat0 0x00",
                                            "kalo mcp23016 set iodir0 0xFF",
                                            "kalo ads1100 config 0x0C",
                                            "kalo ds1631 th 28.5",
                                            "kalo ds1631 stop"};
    EXPECT_EQ(commandsShownAfter(r.out, "Putting back what the tour changed:"), restored) << r.out;
    EXPECT_TRUE(contains(r.out, "Every chip holds what it held before the tour.")) << r.out;
    EXPECT_EQ(chipState(*bridge), before);
    EXPECT_EQ(eeprom.writeCycles() - cycles, 4);  // two bytes written, two put back
}

TEST_F(KaloDemoOnAPort, PutsBackWhatItChangedAfterAStepFails) {
    bridge->removeChip(0x38);
    // chipState leaves the latch out when the chip is absent, so its entry has to go from the
    // earlier snapshot as well or the two maps could never be equal.
    before.erase("pcf8574a latch");
    auto r = kalo({"demo", "--allow-writes"});
    // A failed step makes the whole run exit with 1 even though the other chips are restored. The
    // step whose old value cannot be read is skipped, since there would be nothing to put back.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "skipped: what it would change could not be read")) << r.out;
    EXPECT_TRUE(contains(r.err, "step(s) of the tour failed")) << r.err;
    auto after = chipState(*bridge);
    EXPECT_EQ(after, before);
}

TEST_F(KaloDemoOnAPort, PutsBackWhatItChangedWhenInterrupted) {
    using std::chrono::milliseconds;
    for (int signal : {SIGINT, SIGTERM}) {
        // The PCF8574A step is slowed (its latch byte, then its read back, within the reply
        // window) so that the signal, sent when the step shows, comes while it runs.
        bridge->inject(sim::Fault::delayReply(0x91, milliseconds(200)).withData(0xFE));
        // The count lets the first two matching reads pass at full speed and slows only the third.
        // Together the two delays hold the step open for about 400 ms.
        bridge->inject(sim::Fault::delayReply(0x91, milliseconds(200)).withData(0x71).nthMatch(3));
        RunOptions options;
        options.interruptWhenSeen = "$ kalo pcf8574a write 0xFE";
        options.interruptSignal = signal;
        auto r = kalo({"demo", "--allow-writes"}, options);
        // Checked before asking whether the signal arrived in time, because the chips must be
        // restored in both outcomes. It also means that the run for the second signal starts from
        // the same state.
        EXPECT_EQ(chipState(*bridge), before) << signal;
        if (!contains(r.out, "Interrupted.")) {
            // Only on a machine so loaded that the signal came after the tour.
            EXPECT_EQ(r.exitCode, 0) << signal << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << signal << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "the tour was interrupted")) << r.err;
        auto restored = commandsShownAfter(r.out, "Putting back what the tour changed:");
        // Every change before the signal, the last first (the second run finds the DS1631
        // converting already, and leaves it so).
        ASSERT_GE(restored.size(), 5u) << r.out;
        // The PCF8574A step was the one running when the signal came, so its undo leads the list
        // and no EEPROM undo precedes it. The size check above guards the highest index used here,
        // 4.
        EXPECT_EQ(restored[0], "kalo pcf8574a write 0xFF");
        EXPECT_EQ(restored[2], "kalo mcp23016 set iodir0 0xFF");
        EXPECT_EQ(restored[4], "kalo ds1631 th 28.5");
        EXPECT_NE(std::find(restored.begin(), restored.end(), "kalo ds1631 th 28.5"),
                  restored.end());
    }
}

TEST_F(KaloDemoOnAPort, PutsBackAThresholdBeyondWhatTheChipConvertsByteForByte) {
    // 127 degC: no `ds1631 th` can write it (the registers hold -55..125), so the bytes go back.
    bridge->chip<sim::Ds1631Model>(0x48).setThRegister(0x7F00);
    // SetUp's snapshot still holds the 28.5 degC threshold, so it is taken again with the new
    // value.
    before = chipState(*bridge);
    auto r = kalo({"demo", "--allow-writes"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto restored = commandsShownAfter(r.out, "Putting back what the tour changed:");
    // The raw command spells out the bus traffic: 0x90 is the write address byte of 0x48, 0xA1
    // selects the TH register, and 0x7F 0x00 are the two bytes of 0x7F00, high byte first. Its
    // position among the other undo commands is left open.
    EXPECT_NE(std::find(restored.begin(), restored.end(),
                        "kalo raw start send 0x90 send 0xA1 send 0x7F send 0x00 stop"),
              restored.end())
        << r.out;
    EXPECT_EQ(chipState(*bridge), before);
}

TEST_F(KaloDemoOnAPort, ListsWhatItCouldNotPutBack) {
    // The adapter is unplugged during the PCF8574A step: nothing after it reaches a chip.
    bridge->inject(sim::Fault::hangUp(0x91).withData(0xFE));
    // The threshold was changed before the bridge was lost, so its undo is among those that cannot
    // run. It must be listed with the port option, because without it a pasted command would not
    // name this bridge.
    auto r = kalo({"demo", "--allow-writes"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Not put back; run these by hand once the bridge answers:\n"))
        << r.out;
    // Ready to paste, with the port.
    EXPECT_TRUE(contains(r.out, "\n  kalo --port " + bridge->devicePath() + " ds1631 th 28.5\n"))
        << r.out;
    EXPECT_TRUE(contains(r.err, "could not be put back")) << r.err;
}

}  // namespace
}  // namespace kalo::tool::test
