/*
 * Turns the text of a listen option into a host and a port, and refuses a host that is not
 * loopback unless the command line allowed it.
 */
#include "serve/ListenAddress.h"

#include "app/Tool.h"

namespace kalo::tool {

bool ListenAddress::loopback() const {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

ListenAddress parseListenAddress(const std::string& text, const std::string& option) {
    ListenAddress address;
    std::string port = text;
    // The last colon splits, so an IPv6 host stays whole: "[::1]:8080" gives "[::1]", stripped to
    // "::1" below, and port 8080. A text without a colon is all port, and the host keeps its
    // default.
    if (auto colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']')
            address.host = address.host.substr(1, address.host.size() - 2);
        if (address.host.empty())
            throw UsageError(option + " " + text + ": no address before the ':'");
    }
    long long n = parseInteger(port, option + " port");
    // Port 0 passes, so a caller can ask for a free port.
    if (n < 0 || n > 65535) throw UsageError(option + " " + text + ": ports are 0 to 65535");
    address.port = static_cast<int>(n);
    return address;
}

void requireLoopbackUnless(const ListenAddress& address, bool allowRemote,
                           const std::string& option, const std::string& text,
                           const std::string& allowOption) {
    if (!address.loopback() && !allowRemote)
        throw UsageError(option + " " + text + ": other machines could reach it there; add " +
                         allowOption + " to mean it");
}

}  // namespace kalo::tool
