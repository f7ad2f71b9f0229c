/*
 * Drives the simulator through its serial device: command bytes go out, and a reply of known
 * length is read back within a time limit. The bus primitives build on that exchange and check its
 * status byte, and whole transfers chain them from START to STOP. Status checks are non-fatal
 * gtest expectations, so a bad status marks the test as failed but the sequence runs on. All calls
 * share one descriptor, so a reply left unread would be taken for the start of the next one.
 */
#include "RawClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kalo::sim::testing {

std::size_t replyLength(std::uint8_t command) {
    switch (command) {
        case 0x91:
        case 0xA0:
        case 0xA1:
        case 0xA2:
            return 2;
        default:
            return 1;
    }
}

RawClient::RawClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    termios settings{};
    ::tcgetattr(fd_, &settings);
    // Without raw mode the terminal layer could echo bytes, hold input back until a newline or
    // turn 0x0D into 0x0A, which would corrupt binary traffic.
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RawClient::write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

Bytes RawClient::read(std::size_t n, std::chrono::milliseconds timeout) {
    Bytes got;
    // One deadline covers the whole read, so a reply that trickles in cannot extend the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides
        // whether to go on.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        if (!(fd.revents & POLLIN)) break;  // hang-up
        std::uint8_t buffer[64];
        // Never takes more than was asked for, so later bytes stay queued: n = 100 reads at most
        // 64, then the rest.
        const auto want = std::min(sizeof buffer, n - got.size());
        const auto count = ::read(fd_, buffer, want);
        if (count <= 0) break;
        got.insert(got.end(), buffer, buffer + count);
    }
    return got;
}

Bytes RawClient::drain(std::chrono::milliseconds quiet) {
    Bytes got;
    for (;;) {
        pollfd fd{fd_, POLLIN, 0};
        // The quiet period starts afresh after each chunk, so there is no overall time limit.
        if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0 || !(fd.revents & POLLIN)) {
            return got;
        }
        std::uint8_t buffer[64];
        const auto count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0) return got;
        got.insert(got.end(), buffer, buffer + count);
    }
}

Bytes RawClient::cmd(const Bytes& command, std::chrono::milliseconds timeout) {
    write(command);
    return read(replyLength(command.at(0)), timeout);
}

void RawClient::start() {
    EXPECT_EQ(cmd({0x80}), Bytes{0x00}) << "START";
}
void RawClient::restart() {
    EXPECT_EQ(cmd({0x81}), Bytes{0x00}) << "REPEATED START";
}
void RawClient::stop() {
    EXPECT_EQ(cmd({0x82}), Bytes{0x00}) << "STOP";
}

std::uint8_t RawClient::send(std::uint8_t byte) {
    const Bytes reply = cmd({0x91, byte});
    EXPECT_EQ(reply.size(), 2u);
    // 0xEE is non-zero, so writeTo and probe treat a short reply as not acknowledged.
    if (reply.size() != 2) return 0xEE;
    EXPECT_EQ(reply[0], 0x00) << "status of sending " << int(byte);
    return reply[1];
}

std::uint8_t RawClient::receive(bool ack) {
    const Bytes reply = cmd({static_cast<std::uint8_t>(ack ? 0xA1 : 0xA2)});
    EXPECT_EQ(reply.size(), 2u);
    if (reply.size() != 2) return 0xEE;
    EXPECT_EQ(reply[0], 0x00) << "status of a receive";
    return reply[1];
}

bool RawClient::writeTo(std::uint8_t address, const Bytes& bytes) {
    start();
    bool acked = send(static_cast<std::uint8_t>(address << 1)) == 0x00;
    // A NACK ends the loop, yet STOP still follows and closes the transfer.
    for (std::size_t i = 0; acked && i < bytes.size(); ++i) acked = send(bytes[i]) == 0x00;
    stop();
    return acked;
}

Bytes RawClient::readFrom(std::uint8_t address, const Bytes& prefix, std::size_t n) {
    start();
    if (!prefix.empty()) {
        EXPECT_EQ(send(static_cast<std::uint8_t>(address << 1)), 0x00) << "write address";
        for (auto b : prefix) EXPECT_EQ(send(b), 0x00) << "prefix byte " << int(b);
        restart();
    }
    // The low bit selects reading: address 0x48 gives 0x91 here and 0x90 for writing.
    EXPECT_EQ(send(static_cast<std::uint8_t>((address << 1) | 1)), 0x00) << "read address";
    Bytes got;
    // For n = 2 this passes true, then false.
    for (std::size_t i = 0; i < n; ++i) got.push_back(receive(i + 1 < n));
    stop();
    return got;
}

bool RawClient::probe(std::uint8_t address) {
    start();
    const bool acked = send(static_cast<std::uint8_t>(address << 1)) == 0x00;
    stop();
    return acked;
}

// The bridge must exist first, since the client opens its device path; members are destroyed in
// reverse, so the client closes before the bridge goes.
BridgeWithClient::BridgeWithClient(double timeScale)
    : bridge(SimulatedBridge::Builder().withDefaultChips().timeScale(timeScale).build()),
      client(std::make_unique<RawClient>(bridge->devicePath())) {}

}  // namespace kalo::sim::testing
