#include "Peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kalo::bench {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::chrono::nanoseconds toNs(const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

}  // namespace

std::chrono::nanoseconds processCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return toNs(usage.ru_utime) + toNs(usage.ru_stime);
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

Child::~Child() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
}

std::string Child::readLine() {
    for (;;) {
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        char buffer[512];
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string rest;
            rest.swap(pending_);
            return rest;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int Child::wait() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
}

Server::Server(const std::string& program, const std::vector<std::string>& arguments)
    : child_(program, arguments), path_(child_.readLine()) {
    if (path_.empty()) throw std::runtime_error(program + " did not start");
}

FloorClient::FloorClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail("open " + path);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) fail("tcsetattr");
    ::tcflush(fd_, TCIOFLUSH);
}

FloorClient::~FloorClient() {
    if (fd_ >= 0) ::close(fd_);
}

void FloorClient::exchange(const std::uint8_t* command, std::size_t commandLength,
                           std::uint8_t* reply, std::size_t replyLength) {
    if (::write(fd_, command, commandLength) != static_cast<ssize_t>(commandLength)) fail("write");
    std::size_t got = 0;
    while (got < replyLength) {
        pollfd watch{fd_, POLLIN, 0};
        int ready = ::poll(&watch, 1, 250);
        if (ready == 0) throw std::runtime_error("floor client: no reply within 250 ms");
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        ssize_t n = ::read(fd_, reply + got, replyLength - got);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) fail("read");
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace kalo::bench
