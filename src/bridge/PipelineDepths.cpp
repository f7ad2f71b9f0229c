#include "bridge/PipelineDepths.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "bridge/RememberedDepths.h"
#include "link/PipelinedExchange.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

struct KnownDepths {
    std::mutex mutex;
    std::map<std::string, KnownDepth> depths;

    // A process that opens ever new devices (new terminals) knows no more than this many: past
    // it, what was known is read again from the remembered file, or probed again.
    static constexpr std::size_t kMost = 256;
    KnownDepth& operator[](const std::string& key) {
        if (depths.size() >= kMost && depths.count(key) == 0) depths.clear();
        return depths[key];
    }
};

KnownDepths& known() {
    static KnownDepths* depths = new KnownDepths();  // Bridges may end after static destructors
    return *depths;
}

// Keeps what is known consistent: a burst answered whole is below every one refused.
void settle(KnownDepth& depth) {
    if (depth.refused != 0 && depth.answered >= depth.refused) depth.refused = 0;
}

template <class Change>
void change(const std::string& key, const std::string& path, Change&& apply) {
    KnownDepth now;
    {
        auto& state = known();
        std::lock_guard lock(state.mutex);
        KnownDepth& entry = state[key];
        apply(entry);
        settle(entry);
        now = entry;
    }
    rememberDepth(key, path, now);
}

}  // namespace

std::size_t parsePipelineDepth(std::string_view text, std::size_t autoDepth, std::size_t limit) {
    if (text == "auto") return autoDepth;
    std::size_t depth = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), depth);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || depth < 1 ||
        depth > limit)
        raise(TRANSFER_INVALID_REQUEST,
              "A pipeline is \"auto\" or a number of command bytes "
              "from 1 to " +
                  std::to_string(limit) + ", not \"" + std::string(text) + "\"");
    return depth;
}

std::string pipelineDeviceKey(const std::string& identity, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return identity;
#if defined(_WIN32)
    // Windows' stat has the change time in seconds only.
    return identity + "|" + std::to_string(info.st_ctime);
#else
    return identity + "|" + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
#endif
}

KnownDepth knownPipelineDepth(const std::string& key) {
    auto& state = known();
    {
        std::lock_guard lock(state.mutex);
        if (auto found = state.depths.find(key); found != state.depths.end()) return found->second;
    }
    // Once a process: what another process found, or that none found anything.
    const KnownDepth remembered = rememberedDepth(key).value_or(KnownDepth{});
    std::lock_guard lock(state.mutex);
    if (state.depths.count(key) == 0) state[key] = remembered;
    return state.depths.at(key);
}

void recordAnswered(const std::string& key, const std::string& path, std::size_t depth) {
    change(key, path, [&](KnownDepth& entry) { entry.answered = std::max(entry.answered, depth); });
}

void recordLoss(const std::string& key, const std::string& path, std::size_t bytes) {
    change(key, path, [&](KnownDepth& entry) {
        if (entry.refused == 0 || bytes < entry.refused) entry.refused = bytes;
        if (entry.answered >= bytes) entry.answered = std::max(kDepthAnyBridgeTakes, bytes / 2);
    });
}

}  // namespace kalo::detail
