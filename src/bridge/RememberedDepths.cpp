#include "bridge/RememberedDepths.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/ServedBridges.h"

namespace kalo::detail {

namespace {

struct Line {
    std::string key;
    KnownDepth depth;
    std::string path;
};

// A file this long is no file of ours.
constexpr std::size_t kLongestFile = 64 * 1024;

bool remembered(const std::string& key) {
    // Character devices only: a device without a node has its identity alone as its key.
    return key.rfind("tty-", 0) == 0 && key.find('|') != std::string::npos;
}

std::optional<std::size_t> depthIn(std::string_view word) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size() ||
        value > BridgeOptions::kMaxPipeline)
        return std::nullopt;
    return value;
}

// The lines of `text`; nothing when any line is not one of ours.
std::optional<std::vector<Line>> parse(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        if (row.empty()) continue;
        std::istringstream words(row);
        Line line;
        std::string answered, refused;
        if (!(words >> line.key >> answered >> refused)) return std::nullopt;
        std::getline(words >> std::ws, line.path);
        const auto a = depthIn(answered), r = depthIn(refused);
        if (!a || !r || !remembered(line.key) || line.path.empty() || line.path.front() != '/')
            return std::nullopt;
        line.depth = {*a, *r};
        lines.push_back(std::move(line));
    }
    if (lines.size() > kMaxRememberedDepths) return std::nullopt;
    return lines;
}

std::string fileIn(const std::string& folder) {
    return folder + "/pipeline-depths";
}

std::optional<std::string> folder(bool create) {
    try {
        return servedBridgeFolder(create);
    } catch (const Error&) {
        return std::nullopt;  // no folder of the user's own: nothing is remembered
    }
}

std::string readAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kLongestFile) break;
    }
    return text;
}

std::vector<Line> linesOf(int descriptor) {
    const std::string text = readAll(descriptor);
    if (text.size() > kLongestFile) return {};
    return parse(text).value_or(std::vector<Line>{});
}

}  // namespace

std::optional<KnownDepth> rememberedDepth(const std::string& key) {
    if (!remembered(key)) return std::nullopt;
    const auto where = folder(false);
    if (!where) return std::nullopt;
    const int descriptor = ::open(fileIn(*where).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return std::nullopt;
    std::vector<Line> lines = linesOf(descriptor);
    ::close(descriptor);
    for (const Line& line : lines)
        if (line.key == key) return line.depth;
    return std::nullopt;
}

void rememberDepth(const std::string& key, const std::string& path, const KnownDepth& depth) {
    if (!remembered(key) || path.empty() || path.front() != '/' ||
        path.find('\n') != std::string::npos)
        return;
    const auto where = folder(true);
    if (!where) return;
    const std::string file = fileIn(*where);
    // The lock file is the one writers take turns on; readers read the file whole, which each
    // writer replaces in one rename.
    const int lock =
        ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return;
    if (::flock(lock, LOCK_EX) != 0) {
        ::close(lock);
        return;
    }
    std::vector<Line> lines;
    if (const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); in >= 0) {
        lines = linesOf(in);
        ::close(in);
    }
    // The device's line goes last, as the newest; a line whose path has another key now is of a
    // device that went away.
    std::erase_if(lines, [&](const Line& line) {
        return line.key == key || line.path == path ||
               pipelineDeviceKey(line.key.substr(0, line.key.find('|')), line.path) != line.key;
    });
    lines.push_back({key, depth, path});
    if (lines.size() > kMaxRememberedDepths)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxRememberedDepths));

    std::string text;
    for (const Line& line : lines)
        text += line.key + " " + std::to_string(line.depth.answered) + " " +
                std::to_string(line.depth.refused) + " " + line.path + "\n";
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.close();
        if (!out || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
}

}  // namespace kalo::detail

#else

namespace kalo::detail {

// Windows: known for the process alone (PipelineDepths.cpp).
std::optional<KnownDepth> rememberedDepth(const std::string&) {
    return std::nullopt;
}
void rememberDepth(const std::string&, const std::string&, const KnownDepth&) {}

}  // namespace kalo::detail

#endif
