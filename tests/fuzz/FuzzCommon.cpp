#include "FuzzCommon.h"

#include <cstdio>
#include <cstdlib>

namespace kalo::fuzz {

bool isDocumentedNumber(std::int32_t number) {
    auto n = static_cast<std::uint32_t>(number);
    // As docs/errors.md lists them: the transfers', the serial line's, the values' (0x8004040x)
    // and the chips' (0x8004050x, a chip that is not what its type says, no result).
    return (n >= 0x80040201u && n <= 0x8004020Fu) || (n >= 0x80040301u && n <= 0x8004030Cu) ||
           (n >= 0x80040401u && n <= 0x80040409u) || (n >= 0x80040501u && n <= 0x80040502u);
}

void abortWith(const Error& e) {
    std::fprintf(stderr, "undocumented error: %s\n", e.what());
    std::abort();
}

std::shared_ptr<test::MemoryFeed> feedFrom(const std::uint8_t* data, std::size_t size) {
    auto feed = std::make_shared<test::MemoryFeed>();
    feed->data = data;
    feed->size = size;
    test::useMemorySerialDevices(feed);
    return feed;
}

}  // namespace kalo::fuzz
