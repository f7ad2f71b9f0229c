// What the chips of the kalo-sim program sense: set by options at start and by commands on its
// standard input while it serves, and read back over its pseudo-terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

/// kalo-sim with its standard input and output on pipes.
class ControlledProgram {
  public:
    explicit ControlledProgram(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            std::string program = KALO_SIM_PROGRAM;
            std::vector<char*> argv{program.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = ::fdopen(out[0], "r");
    }
    ~ControlledProgram() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
    }
    std::string line() {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, out_) == nullptr) return {};
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void command(const std::string& text) {
        const std::string line = text + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    int exitCode() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int terminate() {
        ::kill(pid_, SIGTERM);
        return exitCode();
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

// The DS1775's temperature register in degrees, once a conversion of what it senses has had time
// to finish (it converts continuously; 1.5 s of chip time at most, at a scale of 0.01).
double ds1775Degrees(RawClient& client) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const Bytes reg = client.readFrom(0x49, {0x00}, 2);
    return static_cast<std::int16_t>((reg.at(0) << 8) | reg.at(1)) / 256.0;
}

TEST(ProgramSensedValues, SetAtStartAndChangedByCommandsWhileServing) {
    ControlledProgram program({"--commands", "--time-scale", "0.01", "--temperature", "0x49=30.5",
                               "--pins", "0x38=0x0F", "--pins=0x20=0x1234", "--voltage",
                               "0x4A=-1.5"});
    const std::string path = program.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    RawClient client(path);
    EXPECT_EQ(ds1775Degrees(client), 30.5);
    EXPECT_EQ(client.readFrom(0x38, {}, 1), Bytes{0x0F});

    program.command("show");
    EXPECT_EQ(program.line(), "mcp23016@0x20 pins 0x1234");
    EXPECT_EQ(program.line(), "pcf8574a@0x38 pins 0x0F");
    EXPECT_EQ(program.line(), "ds1631@0x48 temperature 25 degC");
    EXPECT_EQ(program.line(), "ds1775@0x49 temperature 30.5 degC");
    EXPECT_EQ(program.line(), "ads1100@0x4A voltage -1.5 V");

    // A command that cannot be carried out is answered on standard error and changes nothing;
    // the next one is carried out.
    program.command("set 0x49 voltage 1");
    program.command("set 0x49 temperature 126");
    program.command("bogus");
    program.command("set 0x49 temperature -10.5");
    EXPECT_EQ(program.line(), "ds1775@0x49 temperature -10.5 degC");
    EXPECT_EQ(ds1775Degrees(client), -10.5);
    program.command("set 0x38 pins 0xA0");
    EXPECT_EQ(program.line(), "pcf8574a@0x38 pins 0xA0");
    EXPECT_EQ(client.readFrom(0x38, {}, 1), Bytes{0xA0});

    // Unplugged and plugged back in: on a new terminal.
    program.command("hangup");
    EXPECT_EQ(program.line(), "hung up");
    program.command("reconnect");
    const std::string again = program.line();
    ASSERT_EQ(again.rfind("reconnected on /dev/pts/", 0), 0u) << again;
    RawClient second(again.substr(std::string("reconnected on ").size()));
    EXPECT_EQ(second.readFrom(0x38, {}, 1), Bytes{0xA0});
    EXPECT_EQ(program.terminate(), 0);
}

TEST(ProgramSensedValues, RefusesSettingsThatDoNotFitTheChip) {
    for (const std::string setting :
         {"--temperature=0x49=126", "--temperature=0x49=nan", "--temperature=0x4A=20",
          "--temperature=0x40=20", "--voltage=0x4A=11", "--voltage=0x38=1", "--pins=0x38=0x100",
          "--pins=0x20=-1", "--pins=0x20", "--temperature=x=1"}) {
        ControlledProgram program({setting});
        EXPECT_EQ(program.exitCode(), 2) << setting;
    }
}

}  // namespace
}  // namespace kalo::sim::testing
