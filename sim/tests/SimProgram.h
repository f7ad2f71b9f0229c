#pragma once

// The kalo-sim program as a child process, its standard input and output on pipes: for the
// tests of its options, its output and the commands it takes on standard input.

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
    explicit SimProgram(std::vector<std::string> args) {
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
    ~SimProgram() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) std::fclose(out_);
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    /// The next line of output, without its newline; empty at the end.
    std::string line() {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, out_) == nullptr) return {};
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    /// All the output until the program closes it.
    std::string rest() {
        std::string text;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, out_) != nullptr) text += buffer;
        return text;
    }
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
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace kalo::sim::testing
