#pragma once

// The page's files (web/assets/), compiled into the program by web/cmake/EmbedAssets.cmake, so a
// panel needs nothing installed beside it.

#include <string_view>

namespace kalo::web {

struct Asset {
    std::string_view name;  // "index.html"
    std::string_view contentType;
    std::string_view body;
};

/// Null for a name that is not one of the page's files.
const Asset* findAsset(std::string_view name);

}  // namespace kalo::web
