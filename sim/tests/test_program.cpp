// The kalo-sim program, run as a child process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "RawClient.h"

namespace kalo::sim::testing {
namespace {

/// kalo-sim with the given arguments, its stdout on a pipe.
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            std::string program = KALO_SIM_PROGRAM;
            argv.push_back(program.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = ::fdopen(out[0], "r");
    }
    ~Program() {
        if (pid_ > 0 && !waited_) {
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
    std::string rest() {
        std::string text;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, out_) != nullptr) text += buffer;
        return text;
    }
    int signalAndWait(int sig) {
        ::kill(pid_, sig);
        return wait();
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    bool waited_ = false;
};

TEST(Program, HelpDescribesTheOptions) {
    Program program({"--help"});
    const std::string text = program.rest();
    EXPECT_EQ(program.wait(), 0);
    for (const char* option : {"--chip", "--link", "--pace", "--time-scale", "--trace"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

TEST(Program, RefusesBadArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--chip", "lm75@0x48"},
                                          {"--chip", "ds1631"},
                                          {"--chip", "ds1631@0x99"},
                                          {"--time-scale", "-1"},
                                          {"--time-scale", "0"},
                                          {"--time-scale", "inf"},
                                          {"--time-scale", "nan"},
                                          {"--bogus"}}) {
        Program program(args);
        EXPECT_EQ(program.wait(), 2) << args.front() << " " << (args.size() > 1 ? args[1] : "");
    }
    Program outOfRange({"--chip", "ds1631@0x20"});
    EXPECT_EQ(outOfRange.wait(), 1);
}

TEST(Program, ServesTheChosenPopulationUntilTerminated) {
    const auto link =
        std::filesystem::temp_directory_path() / ("kalo-sim-test-" + std::to_string(::getpid()));
    Program program({"--chip", "ds1775@0x4f", "--chip=pcf8574a@0x3f", "--link", link.string(),
                     "--trace", "--time-scale", "0.01"});
    const std::string path = program.line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
    {
        RawClient client(link.string());
        EXPECT_TRUE(client.probe(0x4F));
        EXPECT_TRUE(client.probe(0x3F));
        EXPECT_FALSE(client.probe(0x48)) << "the default population is replaced";
    }
    EXPECT_EQ(program.line(), "80 -> 00  START");
    EXPECT_EQ(program.line(), "91 9E -> 00 00  send 0x9E: ACK (ds1775@0x4F write)");
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link is removed at the end";
}

TEST(Program, StopsOnInterrupt) {
    Program program({"--pace"});
    const std::string path = program.line();
    {
        RawClient client(path);
        EXPECT_TRUE(client.probe(0x48));
    }
    EXPECT_EQ(program.signalAndWait(SIGINT), 0);
}

}  // namespace
}  // namespace kalo::sim::testing
