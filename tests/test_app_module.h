#pragma once

// What the kernel says about the file that holds a given address: read from /proc/self/maps,
// independently of the dynamic loader's bookkeeping that clsApp_v100 reads.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kalo::test {

struct MappedFile {
    std::string path;         // the mapped file, as the kernel names it (symbolic links resolved)
    std::uintptr_t base = 0;  // the lowest address the file is mapped at
};

inline MappedFile mappedFileHolding(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    MappedFile found;
    struct Entry {
        std::uintptr_t start, end;
        std::string path;
    };
    std::vector<Entry> entries;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const std::size_t dash = range.find('-');
        Entry entry{std::stoull(range.substr(0, dash), nullptr, 16),
                    std::stoull(range.substr(dash + 1), nullptr, 16), path};
        if (wanted >= entry.start && wanted < entry.end) found.path = path;
        entries.push_back(entry);
    }
    if (found.path.empty() || found.path[0] != '/') return {};
    found.base = UINTPTR_MAX;
    for (const Entry& entry : entries)
        if (entry.path == found.path && entry.start < found.base) found.base = entry.start;
    return found;
}

}  // namespace kalo::test
