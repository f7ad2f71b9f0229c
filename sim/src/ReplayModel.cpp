#include "kalo_sim/ReplayModel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kalo_recording/Recording.h"

namespace kalo::sim {

namespace {

namespace rec = kalo::recording;

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// A queue of recorded answers: one after the other, the last again once all are used.
template <class T>
struct Answers {
    std::vector<T> recorded;
    std::size_t next = 0;
    const T& take() {
        const T& answer = recorded[std::min(next, recorded.size() - 1)];
        if (next < recorded.size()) ++next;
        return answer;
    }
};

constexpr int kNoPointer = -1;
// The addresses never recorded that are named before the rest go unsaid.
constexpr std::size_t kAbsentWarnings = 8;

// What the recording showed of one address (under one mux selection).
struct LearnedChip {
    Answers<std::uint8_t>
        addressAcks;  // 1: acknowledged (no vector<bool>: take() gives a reference)
    std::map<int, Answers<std::vector<std::uint8_t>>> reads;  // by pointer (kNoPointer: none)
    std::map<std::uint8_t, Answers<std::optional<std::size_t>>> writes;  // NACK by first byte
    // Live.
    int pointer = kNoPointer;
    std::map<int, std::vector<std::uint8_t>> written;  // data written at a pointer
};

// Addresses taken for muxes: 0x70..0x77, only one-byte writes and reads of that byte back, in
// transactions of their own.
std::set<std::uint8_t> findMuxes(const rec::Recording& recording) {
    std::set<std::uint8_t> candidates, refused;
    std::map<std::uint8_t, int> lastWritten;
    for (const auto& t : recording.transactions) {
        for (const auto& m : t.messages) {
            if (m.address < 0x70 || m.address > 0x77) continue;
            bool alone = std::all_of(t.messages.begin(), t.messages.end(),
                                     [&](const auto& o) { return o.address == m.address; });
            if (!m.addressAcked) continue;
            if (!alone || m.bytes.size() != 1) {
                refused.insert(m.address);
            } else if (!m.read) {
                candidates.insert(m.address);
                lastWritten[m.address] = m.bytes[0];
            } else if (lastWritten.count(m.address) != 0 && lastWritten[m.address] != m.bytes[0]) {
                refused.insert(m.address);
            }
        }
    }
    for (auto a : refused) candidates.erase(a);
    return candidates;
}

struct LiveMessage {
    rec::Message message;
    bool diverged = false;
};

}  // namespace

struct ReplayModel::State {
    ReplayOptions options;
    rec::Recording recording;
    std::vector<std::string> reports;

    void report(const std::string& text) {
        reports.push_back(text);
        if (options.report)
            options.report(text);
        else
            std::cerr << "kalo-sim: replay: " << text << std::endl;
    }

    // The live transaction and message, as the bus shows them.
    std::vector<rec::Message> live;
    bool inTransaction = false;
    bool messageOpen = false;
    std::size_t readIndex = 0;

    // Learned.
    std::set<std::uint8_t> muxes;
    std::map<std::uint8_t, std::uint8_t> selected;  // each mux's select byte
    std::map<std::vector<std::uint8_t>, LearnedChip> chips;
    std::set<std::string> warned;
    std::size_t absentWarnings = 0;  // of addresses never recorded
    LearnedChip* chip = nullptr;     // the chip of the live message; null: a mux or nobody
    const std::vector<std::uint8_t>* answer = nullptr;
    std::optional<std::size_t> nackAt;
    std::optional<std::uint8_t> muxAddressed;

    // Strict.
    std::vector<std::size_t> order;  // the transactions a chip sees (with messages), by index
    std::vector<bool> done;
    std::size_t next = 0;                 // in `order`: the next expected
    std::optional<std::size_t> expected;  // index into recording.transactions
    bool diverged = false;                // for ever, once anything diverged
    bool thisDiverged = false;            // the live transaction
    bool finished = false;
    std::size_t nackedAfter = 0;

    std::vector<std::uint8_t> key(std::uint8_t address) const {
        std::vector<std::uint8_t> k;
        for (const auto& [mux, select] : selected) k.push_back(select);
        k.push_back(address);
        return k;
    }
    std::string where(std::uint8_t address) const {
        std::string text = hex(address);
        for (const auto& [mux, select] : selected)
            text += " (mux " + hex(mux) + " channels " + hex(select) + ")";
        return text;
    }
    void warnOnce(const std::string& text) {
        if (warned.insert(text).second) report(text);
    }

    void learn() {
        muxes = findMuxes(recording);
        for (auto mux : muxes) selected[mux] = 0;
        for (const auto& t : recording.transactions) {
            for (std::size_t i = 0; i < t.messages.size(); ++i) {
                const auto& m = t.messages[i];
                if (muxes.count(m.address) != 0) {
                    if (m.addressAcked && !m.read && !m.bytes.empty())
                        selected[m.address] = m.bytes.back();
                    continue;
                }
                auto& c = chips[key(m.address)];
                const bool failedHere = t.ack == "error" && t.errorAt && t.errorAt->first == i;
                c.addressAcks.recorded.push_back(m.addressAcked && !failedHere ? 1 : 0);
                if (!m.addressAcked || failedHere) continue;
                if (!m.read && !m.bytes.empty()) {
                    c.writes[m.bytes[0]].recorded.push_back(m.nackAt);
                    c.pointer = m.bytes[0];
                } else if (m.read) {
                    c.reads[c.pointer].recorded.push_back(m.bytes);
                }
            }
        }
        for (auto& [k, c] : chips) c.pointer = kNoPointer;
        for (auto mux : muxes) selected[mux] = 0;
    }

    void prepareStrict() {
        for (std::size_t i = 0; i < recording.transactions.size(); ++i)
            if (!recording.transactions[i].messages.empty()) order.push_back(i);
        done.assign(recording.transactions.size(), false);
    }

    // Strict: the recorded transaction a live one that begins at `address` is compared with.
    std::optional<std::size_t> choose(std::uint8_t address) {
        if (!options.perAddress) {
            if (next < order.size()) return order[next];
            return std::nullopt;
        }
        for (auto i : order)
            if (!done[i] && recording.transactions[i].messages.front().address == address) return i;
        return std::nullopt;
    }

    std::string expectedText() const {
        if (!expected) {
            return options.perAddress
                       ? "nothing more at " + hex(live.empty() ? 0 : live.front().address)
                       : "nothing more (the recording has " + std::to_string(order.size()) +
                             " transactions)";
        }
        return rec::describe(recording.transactions[*expected]);
    }
    std::string number() const {
        if (expected) return std::to_string(*expected + 1);
        return std::to_string(recording.transactions.size() + 1);
    }

    // The live transaction went another way than the recorded one.
    void diverge() {
        if (!thisDiverged && !diverged) thisDiverged = true;
        diverged = true;
    }

    // Strict checks at the end of a message: its length against the recorded one's.
    void checkMessageEnd() {
        if (!expected || live.empty() || thisDiverged) return;
        const auto& recorded = recording.transactions[*expected].messages;
        const std::size_t k = live.size() - 1;
        if (k >= recorded.size()) return diverge();
        const auto& r = recorded[k];
        if (r.addressAcked && live.back().bytes.size() != r.bytes.size()) diverge();
    }

    void endTransaction() {
        if (!inTransaction) return;
        inTransaction = false;
        if (options.strict) {
            if (expected && !thisDiverged &&
                live.size() != recording.transactions[*expected].messages.size())
                diverge();
            if (thisDiverged) {
                rec::Transaction got;
                got.messages = live;
                report("transaction " + number() + ": expected " + expectedText() + ", got " +
                       rec::describe(got));
            } else if (diverged) {
                ++nackedAfter;
            } else if (expected) {
                done[*expected] = true;
                if (!options.perAddress) ++next;
            }
            thisDiverged = false;
            expected.reset();
        }
        live.clear();
    }
};

ReplayModel::ReplayModel(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplayModel::~ReplayModel() = default;

namespace {

std::unique_ptr<ReplayModel::State> stateOf(std::istream& in, const std::string& name,
                                            ReplayOptions options) {
    auto state = std::make_unique<ReplayModel::State>();
    try {
        state->recording = rec::parse(in, name);
    } catch (const rec::FormatError& e) {
        throw std::runtime_error(e.what());
    }
    state->options = std::move(options);
    if (state->options.strict)
        state->prepareStrict();
    else
        state->learn();
    return state;
}

}  // namespace

std::shared_ptr<ReplayModel> ReplayModel::fromText(const std::string& text, ReplayOptions options) {
    std::istringstream in(text);
    return std::shared_ptr<ReplayModel>(
        new ReplayModel(stateOf(in, "the recording", std::move(options))));
}

std::shared_ptr<ReplayModel> ReplayModel::load(const std::string& path, ReplayOptions options) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    return std::shared_ptr<ReplayModel>(new ReplayModel(stateOf(in, path, std::move(options))));
}

bool ReplayModel::diverged() const {
    auto guard = lock();
    return state_->diverged;
}

std::vector<std::string> ReplayModel::reports() const {
    auto guard = lock();
    return state_->reports;
}

bool ReplayModel::finish() {
    auto guard = lock();
    auto& s = *state_;
    if (!s.options.strict) return true;
    if (s.finished) return !s.diverged;
    s.finished = true;
    s.endTransaction();
    if (s.nackedAfter > 0)
        s.report(std::to_string(s.nackedAfter) + " transaction" + (s.nackedAfter == 1 ? "" : "s") +
                 " after the divergence left unacknowledged");
    std::vector<std::size_t> left;
    for (auto i : s.order)
        if (!s.done[i]) left.push_back(i);
    if (!left.empty()) {
        s.diverged = true;
        s.report(std::to_string(left.size()) + " recorded transaction" +
                 (left.size() == 1 ? "" : "s") + " left over, the first: transaction " +
                 std::to_string(left.front() + 1) + ": " +
                 rec::describe(s.recording.transactions[left.front()]));
    }
    return !s.diverged;
}

bool ReplayModel::onAddress(bool) {
    return false;  // onAddressed() is the one called
}

bool ReplayModel::onAddressed(std::uint8_t address, bool read) {
    auto& s = *state_;
    if (!s.inTransaction) {
        s.inTransaction = true;
        s.live.clear();
    }
    rec::Message m;
    m.address = address;
    m.read = read;
    s.live.push_back(m);
    s.messageOpen = true;
    s.readIndex = 0;
    s.answer = nullptr;
    s.nackAt.reset();
    s.chip = nullptr;
    s.muxAddressed.reset();

    if (s.options.strict) {
        if (s.live.size() == 1 && !s.diverged) s.expected = s.choose(address);
        if (s.diverged && !s.thisDiverged) {
            s.live.back().addressAcked = false;
            return false;
        }
        if (s.thisDiverged || !s.expected) {
            s.diverge();
            s.live.back().addressAcked = false;
            return false;
        }
        const auto& recorded = s.recording.transactions[*s.expected].messages;
        const std::size_t k = s.live.size() - 1;
        if (k >= recorded.size() || recorded[k].address != address || recorded[k].read != read) {
            s.diverge();
            s.live.back().addressAcked = false;
            return false;
        }
        const auto& r = recorded[k];
        s.answer = &r.bytes;
        s.nackAt = r.nackAt;
        s.live.back().addressAcked = r.addressAcked;
        return r.addressAcked;
    }

    // Learned.
    if (s.muxes.count(address) != 0) {
        s.muxAddressed = address;
        return true;
    }
    auto found = s.chips.find(s.key(address));
    if (found == s.chips.end()) {
        // A scan probes a hundred addresses: the first few are named, then one line says so.
        const std::string warning =
            s.where(address) + ": never addressed in the recording; answered as an absent chip";
        if (s.warned.count(warning) == 0 && ++s.absentWarnings > kAbsentWarnings) {
            if (s.absentWarnings == kAbsentWarnings + 1)
                s.report(
                    "more addresses never addressed in the recording are answered as absent "
                    "chips without a word");
            s.warned.insert(warning);
        }
        s.warnOnce(warning);
        s.live.back().addressAcked = false;
        return false;
    }
    LearnedChip& c = found->second;
    if (c.addressAcks.take() == 0) {
        s.live.back().addressAcked = false;
        return false;
    }
    if (read) {
        auto written = c.written.find(c.pointer);
        auto reads = c.reads.find(c.pointer);
        if (written != c.written.end()) {
            s.answer = &written->second;
        } else if (reads != c.reads.end()) {
            s.answer = &reads->second.take();
        } else {
            s.warnOnce(s.where(address) +
                       (c.pointer == kNoPointer
                            ? std::string(" with no register chosen")
                            : " register " + hex(static_cast<unsigned>(c.pointer))) +
                       ": never read in the recording; answered as an absent chip");
            s.live.back().addressAcked = false;
            return false;
        }
    }
    s.chip = &c;
    return true;
}

bool ReplayModel::onWrite(std::uint8_t byte) {
    auto& s = *state_;
    if (s.live.empty()) return false;
    auto& m = s.live.back();
    const std::size_t index = m.bytes.size();
    m.bytes.push_back(byte);
    if (s.options.strict) {
        if (s.thisDiverged || s.diverged) return false;
        if (s.answer == nullptr || index >= s.answer->size() || (*s.answer)[index] != byte) {
            s.diverge();
            return false;
        }
        return !(s.nackAt && *s.nackAt == index);
    }
    if (s.muxAddressed) {
        s.selected[*s.muxAddressed] = byte;
        return true;
    }
    if (s.chip == nullptr) return false;
    LearnedChip& c = *s.chip;
    if (index == 0) {
        auto known = c.writes.find(byte);
        if (known == c.writes.end()) {
            s.warnOnce(s.where(m.address) + " register " + hex(byte) +
                       ": never written in the recording; answered as an absent chip");
            s.chip = nullptr;
            return false;
        }
        c.pointer = byte;
        s.nackAt = known->second.take();
    }
    return !(s.nackAt && *s.nackAt == index);
}

std::uint8_t ReplayModel::onRead() {
    auto& s = *state_;
    if (s.live.empty()) return 0xFF;
    auto& m = s.live.back();
    const std::size_t index = m.bytes.size();
    std::uint8_t value = 0xFF;
    if (s.muxAddressed) {
        value = s.selected[*s.muxAddressed];
    } else if (s.options.strict && (s.thisDiverged || s.diverged)) {
        value = 0xFF;
    } else if (s.answer != nullptr && index < s.answer->size()) {
        value = (*s.answer)[index];
    } else if (s.options.strict) {
        s.diverge();  // a longer read than the recorded one
    } else if (s.answer != nullptr) {
        s.warnOnce(s.where(m.address) + ": a read of more bytes than the recording has (" +
                   std::to_string(s.answer->size()) + "); 0xff past them");
    }
    m.bytes.push_back(value);
    return value;
}

void ReplayModel::onEnd(bool stop) {
    auto& s = *state_;
    if (s.messageOpen) {
        s.messageOpen = false;
        if (s.options.strict) {
            s.checkMessageEnd();
        } else if (s.chip != nullptr && !s.live.empty()) {
            const auto& m = s.live.back();
            // Data written at the pointer is what it reads from then on.
            if (!m.read && m.bytes.size() > 1)
                s.chip->written[m.bytes[0]] =
                    std::vector<std::uint8_t>(m.bytes.begin() + 1, m.bytes.end());
        }
    }
    if (stop) s.endTransaction();
}

}  // namespace kalo::sim
