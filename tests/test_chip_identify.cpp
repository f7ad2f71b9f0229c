// What a scan says an address may hold: the candidates by the types' addresses, and the
// identifying reads, byte for byte against a scripted bridge, with what each outcome makes of
// them (one match names the type; several, none or a NACK do not).

#include <gtest/gtest.h>

#include <array>

#include "kalo/Bridge.h"
#include "kalo/chips/Identify.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

namespace chips = kalo::chips;

constexpr std::uint8_t kIdPointer[] = {0xD0};
constexpr std::uint8_t kStatusCommand[] = {0xF3, 0x2D};

// Types of this test alone, all at 0x40 and some beyond: an id register read after a repeated
// start, a status word read in a transaction of its own, a plain read, and no read at all.
const chips::ChipType kTypes[] = {
    {.name = "idreg",
     .title = "IDREG",
     .firstAddress = 0x40,
     .lastAddress = 0x41,
     .defaultAddress = 0x40,
     .registers = {},
     .identify = {.write = kIdPointer,
                  .length = 1,
                  .matches = [](std::span<const std::uint8_t> b) { return b[0] == 0x60; }}},
    {.name = "status",
     .title = "STATUS",
     .firstAddress = 0x3F,
     .lastAddress = 0x40,
     .defaultAddress = 0x40,
     .registers = {},
     .identify = {.write = kStatusCommand,
                  .length = 2,
                  .separateRead = true,
                  .matches = [](std::span<const std::uint8_t> b) { return b[0] == 0x80; }}},
    {.name = "silent",
     .title = "SILENT",
     .firstAddress = 0x40,
     .lastAddress = 0x40,
     .defaultAddress = 0x40,
     .registers = {}},
    {.name = "plain",
     .title = "PLAIN",
     .firstAddress = 0x40,
     .lastAddress = 0x40,
     .defaultAddress = 0x40,
     .registers = {},
     .identify = {.write = {},
                  .length = 1,
                  .matches = [](std::span<const std::uint8_t> b) { return b[0] == 0x60; }}},
};
const chips::ChipType& kIdReg = kTypes[0];
const chips::ChipType& kStatus = kTypes[1];
const chips::ChipType& kSilent = kTypes[2];
const chips::ChipType& kPlain = kTypes[3];

TEST(ChipCandidates, AreTheTypesThatAnswerAtTheAddressInOrder) {
    using List = std::vector<const chips::ChipType*>;
    EXPECT_EQ(chips::candidatesAt(kTypes, 0x40), (List{&kIdReg, &kStatus, &kSilent, &kPlain}));
    EXPECT_EQ(chips::candidatesAt(kTypes, 0x41), (List{&kIdReg}));
    EXPECT_EQ(chips::candidatesAt(kTypes, 0x3F), (List{&kStatus}));
    EXPECT_TRUE(chips::candidatesAt(kTypes, 0x42).empty());
    // The catalog's own: every type whose addresses include 0x48, and none at 0x00.
    for (const auto* type : chips::candidatesAt(0x48)) EXPECT_TRUE(type->answersAt(0x48));
    EXPECT_FALSE(chips::candidatesAt(0x48).empty());
    EXPECT_TRUE(chips::candidatesAt(0x00).empty());
}

struct IdentifyCase {
    const char* name;
    std::vector<const chips::ChipType*> candidates;
    std::function<void(ScriptedBridge&)> script;
    const chips::ChipType* identified;
    std::size_t matched;
    std::vector<chips::IdentifyOutcome> outcomes;
};

void idRead(ScriptedBridge& w, std::uint8_t id) {
    w.start().send(0x80).send(0xD0).restart().send(0x81).receiveNack(id).stop();
}
void statusRead(ScriptedBridge& w, std::uint8_t first) {
    w.start().send(0x80).send(0xF3).send(0x2D).stop();
    w.start().send(0x81).receiveAck(first).receiveNack(0x11).stop();
}

TEST(ChipIdentify, SendsEachCandidatesReadAndNamesTheTypeOnlyWhereOneMatches) {
    using O = chips::IdentifyOutcome;
    const IdentifyCase cases[] = {
        {"the id register matches, the status word differs, the silent type sends nothing",
         {&kIdReg, &kStatus, &kSilent},
         [](ScriptedBridge& w) {
             idRead(w, 0x60);
             statusRead(w, 0x00);
         },
         &kIdReg,
         1,
         {O::Matched, O::Differed, O::NoRead}},
        {"two reads match: ambiguous, nothing named",
         {&kIdReg, &kPlain},
         [](ScriptedBridge& w) {
             idRead(w, 0x60);
             w.start().send(0x81).receiveNack(0x60).stop();
         },
         nullptr,
         2,
         {O::Matched, O::Matched}},
        {"a pointer refused is no answer, and the next read still goes out",
         {&kIdReg, &kStatus},
         [](ScriptedBridge& w) {
             w.start().send(0x80).sendNack(0xD0).stop();
             statusRead(w, 0x80);
         },
         &kStatus,
         1,
         {O::NoAnswer, O::Matched}},
        {"nothing matches",
         {&kIdReg},
         [](ScriptedBridge& w) { idRead(w, 0x58); },
         nullptr,
         0,
         {O::Differed}},
        {"no candidate with a read: nothing sent",
         {&kSilent},
         [](ScriptedBridge&) {},
         nullptr,
         0,
         {O::NoRead}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        c.script(wire);
        const auto found = chips::identify(bridge, 0x40, c.candidates);
        EXPECT_TRUE(wire.finish());
        EXPECT_EQ(found.identified, c.identified);
        EXPECT_EQ(found.matched, c.matched);
        std::vector<chips::IdentifyOutcome> outcomes;
        for (const auto& check : found.checks) outcomes.push_back(check.outcome);
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

TEST(ChipIdentify, AnAddressThatNoLongerAnswersIsNoAnswerAndABridgeFailureThrows) {
    {
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        wire.start().sendNack(0x80).stop();
        const std::array<const chips::ChipType*, 1> candidates{&kIdReg};
        EXPECT_EQ(chips::identify(bridge, 0x40, candidates).checks[0].outcome,
                  chips::IdentifyOutcome::NoAnswer);
        EXPECT_TRUE(wire.finish());
    }
    {
        // The bridge reporting a failed START is the bus failing, not a chip's answer.
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        wire.start(0x01).stop();
        const std::array<const chips::ChipType*, 1> candidates{&kIdReg};
        try {
            chips::identify(bridge, 0x40, candidates);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_NE(e.number(), TRANSFER_ADDRESS_NACK);
            EXPECT_NE(e.number(), TRANSFER_DATA_NACK);
        }
        EXPECT_TRUE(wire.finish());
    }
}

}  // namespace
}  // namespace kalo::test
