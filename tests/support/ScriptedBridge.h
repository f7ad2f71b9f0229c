#pragma once

// A bridge that follows a script, on a real pseudo-terminal (a line in memory on Windows, see
// ScriptedLine.h). Each step names the bytes the
// library must write and the bytes the bridge answers; the fixture fails on any byte that is not
// the next expected one and on steps left over at the end. It records when every byte crossed.
// While it lives, the chip layer's waits run on the script's time (ScriptTime.h), which its
// replies' delays advance.
//
//   ScriptedBridge bridge;                       // binds port bridge.port() to its pty
//   bridge.start().send(0x90).send(0xAA).restart().send(0x91)
//         .receiveAck(0x19).receiveNack(0x10).stop();
//   ... open the port, run the operation ...
//   EXPECT_TRUE(bridge.finish());

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kalo/modGlobalConstants.h"
#include "support/ScriptTime.h"
#include "support/ScriptedLine.h"

namespace kalo::test {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct WireEvent {
    Clock::time_point at;
    bool fromHost;  // true: the library wrote it; false: the bridge answered it
    std::uint8_t byte;
};

class ScriptedBridge {
  public:
    explicit ScriptedBridge(std::uint8_t portNumber = 9);
    /// On a line of the caller's choice (makeMemoryLine(), to test that line where the system
    /// has pseudo-terminals).
    ScriptedBridge(std::uint8_t portNumber, std::unique_ptr<ScriptedLine> line);
    ~ScriptedBridge();
    ScriptedBridge(const ScriptedBridge&) = delete;
    ScriptedBridge& operator=(const ScriptedBridge&) = delete;

    std::uint8_t port() const { return port_; }
    const std::string& path() const { return path_; }

    // A step: expect exactly `request`, then answer `reply`.
    ScriptedBridge& expect(Bytes request, Bytes reply);

    // Modifiers of the step added last.
    ScriptedBridge& after(std::chrono::milliseconds delay);  // answer only after a delay
    ScriptedBridge& noReply();                               // never answer
    ScriptedBridge& cutAfterFirstByte();                     // answer only the first reply byte
    ScriptedBridge& thenSend(Bytes extra);                   // more bytes after the reply
    ScriptedBridge& thenHangUp();                            // close the line after answering

    // The bridge's primitives with their replies.
    ScriptedBridge& start(std::uint8_t status = 0) { return expect({0x80}, {status}); }
    ScriptedBridge& restart(std::uint8_t status = 0) { return expect({0x81}, {status}); }
    ScriptedBridge& stop(std::uint8_t status = 0) { return expect({0x82}, {status}); }
    ScriptedBridge& send(std::uint8_t byte, std::uint8_t ack = ACK) {
        return expect({0x91, byte}, {0x00, ack});
    }
    ScriptedBridge& sendNoCheck(std::uint8_t byte, std::uint8_t status = 0) {
        return expect({0x90, byte}, {status});
    }
    ScriptedBridge& receive(std::uint8_t value) { return expect({0xA0}, {0x00, value}); }
    ScriptedBridge& receiveAck(std::uint8_t value) { return expect({0xA1}, {0x00, value}); }
    ScriptedBridge& receiveNack(std::uint8_t value) { return expect({0xA2}, {0x00, value}); }
    ScriptedBridge& ackQuery(std::uint8_t code) { return expect({0xB0}, {code}); }
    ScriptedBridge& masterAck(std::uint8_t status = 0) { return expect({0xC0}, {status}); }
    ScriptedBridge& masterNack(std::uint8_t status = 0) { return expect({0xC1}, {status}); }
    ScriptedBridge& busReset(std::uint8_t status = 0) { return expect({0xF0}, {status}); }
    ScriptedBridge& softwareReset(std::uint8_t status = 0) { return expect({0xF1}, {status}); }
    /// A byte sent that the slave does not acknowledge.
    ScriptedBridge& sendNack(std::uint8_t byte) { return send(byte, NACK); }

    /// Writes bytes to the host at once, as stray bytes on the line.
    void inject(const Bytes& bytes);

    /// Closes the line now, as an unplugged adapter.
    void hangUp();

    /// Waits for the script to be used up; fails if a step is left, a byte was unexpected, or
    /// the host wrote anything after the last step. Called by the destructor if not before.
    ::testing::AssertionResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(2));

    /// Everything that crossed the line so far.
    std::vector<WireEvent> events() const;
    /// When the first byte of step `index` had arrived, and when its reply was about to go out.
    Clock::time_point requestArrivedAt(std::size_t index) const;
    Clock::time_point replySentAt(std::size_t index) const;

  private:
    struct Step {
        Bytes request;
        Bytes reply;
        std::chrono::milliseconds delay{0};
        bool answer = true;
        bool cut = false;
        bool hangUp = false;
        Bytes extra;
        Clock::time_point arrived{};
        Clock::time_point replied{};
    };

    enum class Read { Byte, Nothing, Stopping };
    void serve();
    Read readByte(std::uint8_t& byte, std::chrono::milliseconds limit);
    bool waitReadable(std::chrono::milliseconds limit);
    void writeBytes(const Bytes& bytes);
    bool sleepUnlessStopping(std::chrono::milliseconds delay);
    Step& last();

    ScriptTime time_;
    std::uint8_t port_;
    std::unique_ptr<ScriptedLine> line_;
    std::string path_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Step> steps_;
    std::size_t done_ = 0;
    std::vector<std::string> failures_;
    std::vector<WireEvent> events_;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace kalo::test
