// What a mistyped word on the command line was likely meant to be: the command or option name
// closest to it, by the edits a typist makes (a letter left out, added, changed, or two letters
// swapped: `ds1361` for `ds1631`, `--prot` for `--port`).

#include <algorithm>
#include <vector>

#include "app/Tool.h"

namespace kalo::tool {

namespace {

// The optimal string alignment distance: insertions, deletions, substitutions and swaps of
// neighbours, each one edit.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string closestName(std::string_view word, const std::vector<std::string>& names) {
    // Two edits in a word of five letters or more, one in a shorter one: closer than that, a
    // suggestion is more often wrong than right.
    const std::size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
    const std::size_t allowed = letters >= 5 ? 2 : 1;
    std::string best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = editDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace kalo::tool
