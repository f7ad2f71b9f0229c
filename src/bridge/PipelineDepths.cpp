#include "bridge/PipelineDepths.h"

#include <sys/stat.h>

#include <charconv>
#include <map>
#include <mutex>

#include "support/Trap.h"

namespace kalo::detail {

namespace {

struct KnownDepths {
    std::mutex mutex;
    std::map<std::string, std::size_t> depths;
};

KnownDepths& known() {
    static KnownDepths depths;
    return depths;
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

std::string pipelineDeviceKey(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path;
#if defined(_WIN32)
    // Windows' stat has the change time in seconds only.
    return path + "|" + std::to_string(info.st_rdev) + "|" + std::to_string(info.st_ctime);
#else
    return path + "|" + std::to_string(info.st_rdev) + "|" + std::to_string(info.st_ctim.tv_sec) +
           "." + std::to_string(info.st_ctim.tv_nsec);
#endif
}

std::size_t pipelineDepthFor(const std::string& device, const std::function<std::size_t()>& probe) {
    auto& state = known();
    {
        std::lock_guard lock(state.mutex);
        if (auto found = state.depths.find(device); found != state.depths.end())
            return found->second;
    }
    // The probe runs without the lock: it takes a round trip or more, and another device's
    // handle need not wait for it. Two first handles on one device both probe; the smaller
    // depth is kept.
    const std::size_t depth = probe();
    std::lock_guard lock(state.mutex);
    auto [entry, added] = state.depths.emplace(device, depth);
    if (!added) entry->second = std::min(entry->second, depth);
    return entry->second;
}

void lowerPipelineDepth(const std::string& device, std::size_t depth) {
    auto& state = known();
    std::lock_guard lock(state.mutex);
    auto [entry, added] = state.depths.emplace(device, depth);
    if (!added) entry->second = std::min(entry->second, depth);
}

}  // namespace kalo::detail
