#pragma once

// What the benchmarks run against and beside: responder processes on pseudo-terminals, the floor
// client, and the client's own CPU clock.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kalo::bench {

/// CPU time (user + system) the calling process has used so far, from getrusage().
std::chrono::nanoseconds processCpuTime();

/// A child process started with fork/exec, with its standard input and output on pipes. It is
/// stopped with SIGTERM when this ends.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// One line of the child's output, without its newline; empty at end of file.
    std::string readLine();
    /// Waits for the child to end and returns its exit status (as from waitpid).
    int wait();

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

/// A process that serves a bridge on a pseudo-terminal and prints the terminal's path on its
/// first line: the minimal responder (tests/bench/responder.cpp) or the simulated bridge.
class Server {
  public:
    Server(const std::string& program, const std::vector<std::string>& arguments);
    const std::string& path() const { return path_; }

  private:
    Child child_;
    std::string path_;
};

/// The shortest client of the same exchange: one write() of the command bytes, then poll() and
/// read() until the reply is in. No discard, no timer object, no error texts.
class FloorClient {
  public:
    explicit FloorClient(const std::string& path);
    ~FloorClient();
    FloorClient(const FloorClient&) = delete;
    FloorClient& operator=(const FloorClient&) = delete;

    void exchange(const std::uint8_t* command, std::size_t commandLength, std::uint8_t* reply,
                  std::size_t replyLength);

  private:
    int fd_ = -1;
};

}  // namespace kalo::bench
