#include "support/ScriptedBridge.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "kalo/clsSerialPort_v100.h"

namespace kalo::test {

namespace {

std::string hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string hex(const Bytes& bytes) {
    std::string text = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) text += (i ? " " : "") + hex(bytes[i]);
    return text + "}";
}

}  // namespace

ScriptedBridge::ScriptedBridge(std::uint8_t portNumber)
    : ScriptedBridge(portNumber, makeScriptedLine()) {}

ScriptedBridge::ScriptedBridge(std::uint8_t portNumber, std::unique_ptr<ScriptedLine> line)
    : port_(portNumber), line_(std::move(line)), path_(line_->path()) {
    kalo::MapCommunicationPort(port_, path_);
    // Started last, when the line and the other members that serve() uses are ready.
    thread_ = std::thread([this] { serve(); });
}

ScriptedBridge::~ScriptedBridge() {
    // Covers a test that did not call finish(), or added steps after it. A destructor cannot
    // return the result, so it is reported as a failure here.
    if (!finished_) {
        auto result = finish();
        if (!result) ADD_FAILURE() << result.message();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Both signals are needed for a prompt join(): changed_ ends a step's delay, and wake() ends a
    // wait on the line.
    changed_.notify_all();
    line_->wake();
    thread_.join();
}

ScriptedBridge& ScriptedBridge::expect(Bytes request, Bytes reply) {
    {
        std::lock_guard lock(mutex_);
        Step step;
        step.request = std::move(request);
        step.reply = std::move(reply);
        steps_.push_back(std::move(step));
        // A new step reopens the script, so one bridge can serve several rounds of steps and
        // finish().
        finished_ = false;
    }
    changed_.notify_all();
    return *this;
}

// The caller must hold mutex_, and the reference is good only until the next step is added, which
// may move the vector's elements.
ScriptedBridge::Step& ScriptedBridge::last() {
    if (steps_.empty()) throw std::logic_error("no step to modify");
    return steps_.back();
}

ScriptedBridge& ScriptedBridge::after(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    last().delay = delay;
    return *this;
}

ScriptedBridge& ScriptedBridge::noReply() {
    std::lock_guard lock(mutex_);
    last().answer = false;
    return *this;
}

ScriptedBridge& ScriptedBridge::cutAfterFirstByte() {
    std::lock_guard lock(mutex_);
    last().cut = true;
    return *this;
}

ScriptedBridge& ScriptedBridge::thenSend(Bytes extra) {
    std::lock_guard lock(mutex_);
    last().extra = std::move(extra);
    return *this;
}

ScriptedBridge& ScriptedBridge::thenHangUp() {
    std::lock_guard lock(mutex_);
    last().hangUp = true;
    return *this;
}

void ScriptedBridge::inject(const Bytes& bytes) {
    // Counted before writing, so bytes already waiting are not mistaken for the new ones. If the
    // count is not reached, as on a closed line, the loop gives up after one second.
    const std::size_t before = line_->waitingAtHost();
    writeBytes(bytes);
    // A pseudo-terminal hands bytes to its other side asynchronously; wait until they are there,
    // so that the test knows they are stale before its next command.
    auto deadline = Clock::now() + std::chrono::seconds(1);
    while (line_->waitingAtHost() < before + bytes.size() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void ScriptedBridge::hangUp() {
    // The lock keeps the line from closing in the middle of a reply that writeBytes() is sending.
    std::lock_guard lock(mutex_);
    line_->hangUp();
}

void ScriptedBridge::serve() {
    for (;;) {
        std::size_t index = 0;
        std::optional<Step> step;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (done_ < steps_.size()) {
                index = done_;
                step = steps_[index];
            }
        }
        if (!step) {
            // Past the script: anything the host writes is unexpected, unless a step was added
            // meanwhile, in which case the byte is that step's.
            if (!waitReadable(std::chrono::milliseconds(20))) continue;
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (done_ < steps_.size() || !line_->up()) continue;
            std::uint8_t byte;
            if (line_->read(byte)) {
                events_.push_back({Clock::now(), true, byte});
                failures_.push_back("unexpected byte " + hex(byte) + " after the last step");
            }
            continue;
        }

        for (std::size_t i = 0; i < step->request.size(); ++i) {
            std::uint8_t byte;
            Read got;
            while ((got = readByte(byte, std::chrono::milliseconds(50))) == Read::Nothing) {
            }
            if (got == Read::Stopping) return;
            std::lock_guard lock(mutex_);
            if (i == 0) steps_[index].arrived = Clock::now();
            if (byte != step->request[i]) {
                failures_.push_back("step " + std::to_string(index) + ": expected " +
                                    hex(step->request) + ", byte " + std::to_string(i) + " was " +
                                    hex(byte));
                stopping_ = true;  // the script no longer applies; answer nothing more
                changed_.notify_all();
                return;
            }
        }
        if (!step->request.empty()) {
            // The step may have been picked up while the test was still describing it (after(),
            // cutAfterFirstByte(), ...); once its request has arrived it is complete.
            std::lock_guard lock(mutex_);
            step = steps_[index];
        }
        if (!sleepUnlessStopping(step->delay)) return;
        time_.pass(step->delay);  // before the reply, which the library may time by
        {
            // Taken before the write, so that a pause measured from here is never overstated.
            std::lock_guard lock(mutex_);
            steps_[index].replied = Clock::now();
        }
        if (step->answer) {
            Bytes reply = step->reply;
            if (step->cut && reply.size() > 1) reply.resize(1);
            reply.insert(reply.end(), step->extra.begin(), step->extra.end());
            writeBytes(reply);
        }
        {
            std::lock_guard lock(mutex_);
            ++done_;
        }
        changed_.notify_all();
        if (step->hangUp) hangUp();
    }
}

bool ScriptedBridge::waitReadable(std::chrono::milliseconds limit) {
    return line_->waitReadable(limit) == ScriptedLine::Wait::Readable;
}

// A wake counts as Nothing; the caller then calls again and meets the stopping_ check. Bytes are
// recorded before they are compared, so events() includes the wrong ones too.
ScriptedBridge::Read ScriptedBridge::readByte(std::uint8_t& byte, std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return Read::Stopping;
    }
    if (!waitReadable(limit) || !line_->read(byte)) return Read::Nothing;
    std::lock_guard lock(mutex_);
    events_.push_back({Clock::now(), true, byte});
    return Read::Byte;
}

void ScriptedBridge::writeBytes(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (!line_->up()) return;
    for (std::uint8_t byte : bytes) {
        // Taken before the write, so that the host cannot have acted on the byte before it.
        const Clock::time_point at = Clock::now();
        if (line_->write(byte)) events_.push_back({at, false, byte});
    }
}

// True when the delay has fully passed, false when the bridge is stopping. Notifications for other
// reasons only recheck the predicate.
bool ScriptedBridge::sleepUnlessStopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [this] { return stopping_; });
}

::testing::AssertionResult ScriptedBridge::finish(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Failures and a stopped thread end the wait early, since the remaining steps would not be
    // played then.
    changed_.wait_for(lock, timeout,
                      [this] { return done_ == steps_.size() || !failures_.empty() || stopping_; });
    // Released during the pause, because serve() needs the mutex to record a stray byte.
    lock.unlock();
    // Whatever the host wrote has already reached the line; give the reader a moment to see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    finished_ = true;
    std::string problems;
    // failures_ is not cleared, so a bridge that has failed once also fails each later finish().
    for (const auto& failure : failures_) problems += failure + "\n";
    if (done_ < steps_.size())
        problems += std::to_string(steps_.size() - done_) + " step(s) left, the next " +
                    hex(steps_[done_].request) + "\n";
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}

std::vector<WireEvent> ScriptedBridge::events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, as the bridge's thread may still be appending.
    return events_;
}

Clock::time_point ScriptedBridge::requestArrivedAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An index past the script throws std::out_of_range; a step whose request has not begun to
    // arrive gives the clock's default time point.
    return steps_.at(index).arrived;
}

Clock::time_point ScriptedBridge::replySentAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return steps_.at(index).replied;
}

}  // namespace kalo::test
