#include "kalo_mqtt/MqttOptions.h"

#include <cstdlib>
#include <stdexcept>

namespace kalo::mqtt {

void parseBrokerUrl(const std::string& url, MqttOptions& options) {
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        options.tls = false;
        options.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        options.tls = true;
        options.port = 8883;
    } else {
        throw std::invalid_argument(url +
                                    ": a broker is mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos)
        throw std::invalid_argument(url +
                                    ": no credentials in the URL (a command line is seen by every "
                                    "user); give them in a file (--mqtt-credentials) or in "
                                    "KALO_MQTT_USERNAME and KALO_MQTT_PASSWORD");
    std::string host = rest;
    if (auto colon = rest.rfind(':'); colon != std::string::npos && rest.back() != ']') {
        host = rest.substr(0, colon);
        std::string port = rest.substr(colon + 1);
        char* end = nullptr;
        long n = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || n < 1 || n > 65535)
            throw std::invalid_argument(url + ": the port is 1 to 65535");
        options.port = static_cast<int>(n);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("/?# ") != std::string::npos)
        throw std::invalid_argument(url + ": no host");
    options.host = host;
}

}  // namespace kalo::mqtt
