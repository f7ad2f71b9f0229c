#pragma once

// The kalo-sim program as a child process, its standard input and output on pipes (standard error
// too when asked for): for the tests of its options, its output and the commands it takes on
// standard input.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalo::sim::testing {

class SimProgram {
  public:
    /// Where the program's standard error goes: the test's own (shown in the test's output), or a
    /// pipe that errorLine() and errors() read.
    enum class Errors { Shown, Captured };

    explicit SimProgram(std::vector<std::string> args, Errors errors = Errors::Shown) {
        int in[2], out[2], err[2] = {-1, -1};
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        if (errors == Errors::Captured && ::pipe(err) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (err[1] >= 0) ::dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                if (fd >= 0) ::close(fd);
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
        if (err[1] >= 0) {
            ::close(err[1]);
            err_ = ::fdopen(err[0], "r");
        }
    }
    ~SimProgram() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
        if (err_ != nullptr) std::fclose(err_);
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    /// The next line of output, without its newline; empty at the end.
    std::string line() { return lineOf(out_); }
    /// All the output until the program closes it.
    std::string rest() { return restOf(out_); }
    /// The next line of standard error, and all of it until the end (Errors::Captured).
    std::string errorLine() { return lineOf(err_); }
    std::string errors() { return restOf(err_); }
    /// Writes one command line to the program's standard input.
    bool command(const std::string& text) {
        const std::string line = text + "\n";
        return ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    /// Waits for the end: the exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int signalAndWait(int sig) {
        ::kill(pid_, sig);
        return wait();
    }

  private:
    static std::string lineOf(FILE* stream) {
        if (stream == nullptr) throw std::logic_error("standard error was not captured");
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, stream) == nullptr) return {};
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    static std::string restOf(FILE* stream) {
        if (stream == nullptr) throw std::logic_error("standard error was not captured");
        std::string text;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stream) != nullptr) text += buffer;
        return text;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
};

}  // namespace kalo::sim::testing
