#include "bridge/PipelinedTransaction.h"

#include <vector>

#include "kalo/Errno.h"
#include "link/BridgeCommands.h"
#include "link/PipelinedExchange.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace cmd = commands;

namespace {

// Thrown by the planner where it cannot look further ahead.
struct PlanEnds {};

// The bus primitives answered from the replies so far, and planned beyond them.
class Planner final : public BusPrimitives {
  public:
    explicit Planner(std::span<const CommandReply> replies) : replies_(replies) {}

    std::vector<PlannedCommand> plan;

    void start() override { run(cmd::start); }
    void repeatedStart() override { run(cmd::repeatedStart); }
    void stop() override { run(cmd::stop); }
    ACK_NACK_CODE send(std::uint8_t byte) override {
        return static_cast<ACK_NACK_CODE>(run(cmd::sendWithCheck, byte));
    }
    std::uint8_t receive(bool acknowledge) override {
        return run(acknowledge ? cmd::receiveAck : cmd::receiveNack);
    }
    // The count of a block read decides what follows: the plan ends with it.
    std::uint8_t receiveUnacknowledged() override { return run(cmd::receiveNoAck, 0, true); }
    void masterAcknowledge(bool acknowledge) override {
        run(acknowledge ? cmd::masterAck : cmd::masterNack);
    }

  private:
    std::uint8_t run(const BridgeCommand& command, std::uint8_t data = 0, bool endsPlan = false) {
        if (next_ < replies_.size()) {
            // What the one-at-a-time exchange returns or raises for this reply.
            const CommandReply& reply = replies_[next_++];
            if (reply.failed(command)) raise(command.failure);
            return reply.value(command);
        }
        plan.push_back({&command, data});
        if (endsPlan) throw PlanEnds{};
        return 0;  // taken for granted: a zero status, an ACK, a byte of 0 nobody keeps
    }

    std::span<const CommandReply> replies_;
    std::size_t next_ = 0;
};

}  // namespace

void runPipelinedTransaction(frmVantor& link, BusPrimitives& oneAtATime,
                             std::span<I2cMessage> messages, PipelineDepthPolicy& depths,
                             const ExchangeObserver* observer) {
    std::vector<std::span<std::uint8_t>> buffers;
    for (const I2cMessage& message : messages) buffers.push_back(message.data);

    std::vector<CommandReply> replies;
    const BridgeCommand* lastCarriedOut = nullptr;
    std::size_t unusableBatch = 0;
    for (;;) {
        // Every run starts from the caller's buffers, as a block read shortens its own.
        for (std::size_t i = 0; i < messages.size(); ++i) messages[i].data = buffers[i];
        Planner planner(replies);
        try {
            runMessages(planner, messages);
            planner.stop();
            if (planner.plan.empty()) return;  // every reply had: done
        } catch (const PlanEnds&) {
        } catch (const Error&) {
            // A failure the one-at-a-time run would raise here. Commands it would have sent
            // before raising (a block read's NACK after a bad count) go out first.
            if (planner.plan.empty()) {
                if (lastCarriedOut != &cmd::stop) clearErrors([&] { oneAtATime.stop(); });
                throw;
            }
        }

        std::size_t planBytes = 0;
        for (const PlannedCommand& planned : planner.plan)
            planBytes += planned.command->carriesDataByte ? 2 : 1;
        const std::size_t before = replies.size();
        const PipelineLimits limits = depths.limitsFor(planBytes, replies.empty());
        const PipelineRun run = runPipelined(link, planner.plan, limits, observer, replies);
        if (run.outcome == PipelineOutcome::Unreliable) {
            unusableBatch = run.unusableBatch;
            break;
        }
        if (replies.size() > before)
            lastCarriedOut = planner.plan[replies.size() - before - 1].command;
    }

    // Nothing the bridge answered is used. The STOP and the rerun's first command wait for the
    // line to settle (LateReplies); the rerun ends as it does.
    for (std::size_t i = 0; i < messages.size(); ++i) messages[i].data = buffers[i];
    try {
        oneAtATime.stop();
    } catch (const Error& e) {
        if (linkLost(e.number())) throw;
    }
    try {
        runTransaction(oneAtATime, messages);
    } catch (const Error&) {
        depths.rerun(unusableBatch, false);
        throw;
    }
    depths.rerun(unusableBatch, true);
}

}  // namespace kalo::detail
