#include "kalo_i2ctext/Grids.h"

#include <algorithm>
#include <cstdio>

namespace kalo::i2ctext {

namespace {

char asciiOf(int cell) {
    if (cell == kFailed) return 'X';
    if (cell == 0x00 || cell == 0xFF) return '.';
    if (cell < 32 || cell >= 127) return '?';
    return static_cast<char>(cell);
}

std::string format(const char* pattern, int value) {
    char text[16];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

std::string byteGrid(const DumpCells& cells, int first, int last, bool trimAscii) {
    std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    for (int row = first / 16 * 16; row <= last; row += 16) {
        out += format("%02x: ", row);
        for (int i = row; i < row + 16; ++i) {
            if (cells[i] == kNotAsked)
                out += "   ";
            else if (cells[i] == kFailed)
                out += "XX ";
            else
                out += format("%02x ", cells[i]);
        }
        out += "   ";
        for (int i = row; i < row + 16 && !(trimAscii && i > last); ++i)
            out += cells[i] == kNotAsked ? ' ' : asciiOf(cells[i]);
        out += '\n';
    }
    return out;
}

std::string wordGrid(const DumpCells& words, int first, int last) {
    std::string out = "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    for (int row = first / 8 * 8; row <= last; row += 8) {
        out += format("%02x: ", row);
        for (int i = row; i < row + 8; ++i) {
            if (words[i] == kNotAsked)
                out += "     ";
            else if (words[i] == kFailed)
                out += "XXXX ";
            else
                out += format("%04x ", words[i]);
        }
        out += '\n';
    }
    return out;
}

std::string detectGrid(std::span<const std::uint8_t> answered, int first, int last) {
    std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    for (int row = 0; row < 0x80; row += 16) {
        out += format("%02x:", row);
        for (int a = row; a < row + 16; ++a) {
            if (a < first || a > last)
                out += "   ";
            else if (std::find(answered.begin(), answered.end(), a) != answered.end())
                out += format(" %02x", a);
            else
                out += " --";
        }
        out += '\n';
    }
    return out;
}

}  // namespace kalo::i2ctext
