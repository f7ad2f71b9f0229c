#include "kalo_sim/RegisterImage.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kalo::sim {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Cell {
    bool failed = false;
    unsigned value = 0;
};

struct Image {
    bool words = false;
    std::array<std::optional<Cell>, 256> cells;
};

// A grid of i2cdump: its header names the cells (16 bytes or 8 words a row), each row starts
// with its first register.
Image parseGrid(const std::vector<std::string>& lines, std::size_t headerLine,
                const std::string& name) {
    auto fail = [&](std::size_t line, const std::string& why) {
        throw std::invalid_argument(name + " line " + std::to_string(line + 1) + ": " + why);
    };
    Image image;
    const std::string& header = lines[headerLine];
    image.words = header.find("0,8") != std::string::npos;
    const std::size_t perRow = image.words ? 8 : 16;
    const std::size_t digits = image.words ? 4 : 2;
    int lastRow = -1;
    for (std::size_t l = headerLine + 1; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (line.size() < 4 || hexDigit(line[0]) < 0 || hexDigit(line[1]) < 0 || line[2] != ':' ||
            line[3] != ' ')
            fail(l, "not a row of i2cdump (\"10: ...\")");
        const int row = hexDigit(line[0]) * 16 + hexDigit(line[1]);
        if (row % static_cast<int>(perRow) != 0 || row <= lastRow)
            fail(l, "a row of register " + line.substr(0, 2) +
                        (row <= lastRow ? " after a later one" : ", not the start of a row"));
        lastRow = row;
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::size_t at = 4 + i * (digits + 1);
            const std::string cell = at < line.size() ? line.substr(at, digits) : "";
            const bool blank = cell.find_first_not_of(' ') == std::string::npos;
            if (blank) continue;
            if (cell.size() != digits) fail(l, "cell " + std::to_string(i) + " cut short");
            if (at + digits < line.size() && line[at + digits] != ' ')
                fail(l, "cell " + std::to_string(i) + " is not " + std::to_string(digits) +
                            " hex digits");
            Cell c;
            if (cell == std::string(digits, 'X')) {
                c.failed = true;
            } else {
                for (char ch : cell) {
                    const int d = hexDigit(ch);
                    if (d < 0)
                        fail(l, "cell " + std::to_string(i) + " \"" + cell + "\" is no hex number");
                    c.value = c.value * 16 + static_cast<unsigned>(d);
                }
            }
            image.cells[static_cast<std::size_t>(row) + i] = c;
        }
        // What follows the cells of a byte row is its ASCII column: anything printable.
    }
    return image;
}

bool isGridHeader(const std::string& line) {
    // "     0  1  2 ..." or "     0,8  1,9 ..."
    const auto first = line.find_first_not_of(' ');
    return first != std::string::npos && first >= 4 && line.compare(first, 1, "0") == 0 &&
           (line.find(" 1 ") != std::string::npos || line.find("1,9") != std::string::npos);
}

}  // namespace

ChipWithImage splitChipImage(const std::string& spec) {
    const auto at = spec.find('@');
    const auto colon = at == std::string::npos ? std::string::npos : spec.find(':', at);
    if (colon == std::string::npos) return {spec, std::nullopt};
    ChipImage image{spec.substr(colon + 1), ""};
    for (const char* words : {"be", "le"}) {
        const std::string suffix = std::string(",words=") + words;
        if (image.file.size() > suffix.size() &&
            image.file.compare(image.file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            image.file.resize(image.file.size() - suffix.size());
            image.words = words;
        }
    }
    if (image.words.empty() && image.file.find(",words=") != std::string::npos)
        throw std::invalid_argument("words= takes be or le, in \"" + spec + "\"");
    if (image.file.empty()) throw std::invalid_argument("no file after ':' in \"" + spec + "\"");
    return {spec.substr(0, colon), image};
}

void loadRegisterImageText(RegisterChipModel& chip, const std::string& contents,
                           const std::string& name, std::string_view words) {
    if (!words.empty() && words != "be" && words != "le")
        throw std::invalid_argument(name + ": words=" + std::string(words) +
                                    ": the word order is be or le");
    const auto order = words == "be" ? RegisterChipModel::WordOrder::BigEndian
                                     : RegisterChipModel::WordOrder::LittleEndian;
    std::vector<std::string> lines;
    {
        std::istringstream in(contents);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    std::optional<std::size_t> header;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].find_first_not_of(" \t") == std::string::npos) continue;
        if (isGridHeader(lines[l])) header = l;
        break;
    }
    // Text that is no grid is a mistake, not an image that happens to be printable.
    const bool printable =
        contents.find('\n') != std::string::npos &&
        std::all_of(contents.begin(), contents.end(), [](char c) {
            return c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F);
        });
    if (!header && printable) {
        std::size_t first = 0;
        while (first < lines.size() && lines[first].find_first_not_of(" \t") == std::string::npos)
            ++first;
        throw std::invalid_argument(name + " line " + std::to_string(first + 1) +
                                    ": not the header of an i2cdump grid (\"     0  1  2 ...\" "
                                    "or \"     0,8  1,9 ...\")");
    }
    if (!header) {
        // A binary image: the bytes as they are.
        const std::size_t most = words.empty() ? 256 : 512;
        if (contents.size() > most)
            throw std::invalid_argument(name +
                                        ": neither an i2cdump text (line 1 is not its header "
                                        "\"     0  1  2 ...\") nor a binary image of at most " +
                                        std::to_string(most) + " bytes (it has " +
                                        std::to_string(contents.size()) + ")");
        if (words.empty()) {
            for (std::size_t i = 0; i < contents.size(); ++i)
                chip.setReg(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(contents[i]));
            return;
        }
        chip.useWords(order);
        for (std::size_t i = 0; i + 1 < contents.size(); i += 2) {
            const auto first = static_cast<std::uint8_t>(contents[i]);
            const auto second = static_cast<std::uint8_t>(contents[i + 1]);
            const auto value = order == RegisterChipModel::WordOrder::BigEndian
                                   ? static_cast<std::uint16_t>(first << 8 | second)
                                   : static_cast<std::uint16_t>(second << 8 | first);
            chip.setWordRegister(static_cast<std::uint8_t>(i / 2), value);
        }
        return;
    }
    const Image image = parseGrid(lines, *header, name);
    if (!image.words && !words.empty())
        throw std::invalid_argument(name + ": words=" + std::string(words) +
                                    " takes a dump of words (i2cdump's w mode) or a binary image; "
                                    "this is a dump of bytes");
    if (image.words) chip.useWords(order);
    for (std::size_t r = 0; r < 256; ++r) {
        const auto& cell = image.cells[r];
        if (!cell) continue;
        const auto reg = static_cast<std::uint8_t>(r);
        if (cell->failed) {
            chip.setFailing(reg);
        } else if (!image.words) {
            chip.setReg(reg, static_cast<std::uint8_t>(cell->value));
        } else {
            // i2cdump read an SMBus word: its low byte came first on the wire.
            const auto low = static_cast<std::uint16_t>(cell->value & 0xFF);
            const auto high = static_cast<std::uint16_t>(cell->value >> 8);
            chip.setWordRegister(reg, order == RegisterChipModel::WordOrder::BigEndian
                                          ? static_cast<std::uint16_t>(low << 8 | high)
                                          : static_cast<std::uint16_t>(cell->value));
        }
    }
}

void loadRegisterImage(RegisterChipModel& chip, const std::string& path, std::string_view words) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) throw std::runtime_error(path + ": cannot be read");
    loadRegisterImageText(chip, contents.str(), path, words);
}

}  // namespace kalo::sim
