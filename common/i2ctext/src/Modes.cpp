#include "kalo_i2ctext/Modes.h"

#include <cctype>
#include <string>

#include "kalo_i2ctext/Numbers.h"

namespace kalo::i2ctext {

bool looksLikeMode(std::string_view text) {
    return (text.size() == 1 || (text.size() == 2 && text[1] == 'p')) &&
           std::isalpha(static_cast<unsigned char>(text[0]));
}

Mode parseMode(std::string_view text, const ModeSet& modes) {
    if (!looksLikeMode(text) || modes.letters.find(text[0]) == std::string_view::npos) {
        std::string known;
        for (char c : modes.letters) known += std::string(known.empty() ? "" : ", ") + c;
        throw ParseError("invalid mode '" + std::string(text) + "' (modes: " + known +
                         "; a p suffix adds PEC)");
    }
    Mode mode{text[0], text.size() == 2};
    if (mode.pec && modes.pecLetters.find(mode.letter) == std::string_view::npos)
        throw ParseError(std::string("mode ") + mode.letter + " takes no PEC");
    return mode;
}

}  // namespace kalo::i2ctext
