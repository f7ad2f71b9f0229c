// `kalo serve --mqtt mqtt://HOST[:PORT]`: the bench's readings on an MQTT broker with Home
// Assistant's discovery, by the MQTT module (kalo_mqtt/MqttModule.h), which only this option
// loads; read by the same poll loops as the metrics and the web panel. A broker is
// outside input: its commands change chips only with --mqtt-writable. Credentials come from a
// file (--mqtt-credentials: the user name on the first line, the password on the second) or from
// KALO_MQTT_USERNAME and KALO_MQTT_PASSWORD, never from the command line, which every user of
// the machine can read.

#if KALO_HAVE_MQTT

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/Module.h"
#include "kalo_mqtt/MqttModule.h"
#include "serve/BenchChips.h"
#include "serve/Serve.h"

namespace kalo::tool {

namespace {

// Resolved in startMqtt only after the URL and the credentials have been read, so a mistake in the
// options is reported before the module is needed.
const Module kMqttModule{kalo::mqtt::kMqttModuleFileName, KALO_MQTT_MODULE_FROM_BUILD,
                         kalo::mqtt::kStartMqttSymbol, "MQTT (--mqtt)"};

// The option parser writes straight into these fields by reference, so the object has static
// storage and is still there when startMqtt reads it. An empty url means MQTT is off.
struct MqttServeOptions {
    std::string url;
    bool writable = false;
    std::string credentials;
    std::string caFile, certFile, keyFile;
    double eepromSeconds = 60;
} mqttOptions;

// Fills in the user name and password from one source. With --mqtt-credentials the environment is
// not consulted at all, even when the file gives no password.
void readCredentials(kalo::mqtt::MqttOptions& options) {
    if (!mqttOptions.credentials.empty()) {
        const std::string& path = mqttOptions.credentials;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            throw UsageError("--mqtt-credentials " + path + ": no such file");
        // The mask keeps the group and other bits: mode 0640 leaves 0040 and warns, mode 0600
        // leaves 0. It is a warning only, and the file is still read.
        if ((info.st_mode & 0077) != 0)
            std::cerr << "kalo serve: WARNING: " << path
                      << " holds a password and others may read it (chmod 600 it)\n";
        std::ifstream in(path);
        std::string user, password;
        if (!std::getline(in, user) || user.empty())
            throw UsageError("--mqtt-credentials " + path +
                             ": the user name on the first line, the password on the second");
        // The result is not checked, so a file with a single line is accepted: a user name with an
        // empty password.
        std::getline(in, password);
        // getline drops the line feed but keeps a carriage return, so a file with CRLF line ends
        // would otherwise send "name\r" to the broker.
        if (!user.empty() && user.back() == '\r') user.pop_back();
        if (!password.empty() && password.back() == '\r') password.pop_back();
        options.username = user;
        options.password = password;
        return;
    }
    // getenv returns null for an unset variable, and the option then keeps the value it had.
    if (const char* user = std::getenv("KALO_MQTT_USERNAME")) options.username = user;
    if (const char* password = std::getenv("KALO_MQTT_PASSWORD")) options.password = password;
    // Reached only on the environment path, since the file branch has returned. The opposite case,
    // a user name without a password, passes.
    if (options.username.empty() && !options.password.empty())
        throw UsageError(
            "KALO_MQTT_PASSWORD is set but KALO_MQTT_USERNAME is not: MQTT sends a "
            "password only with its user name");
}

std::function<void()> startMqtt(ServeContext& context) {
    if (mqttOptions.url.empty()) return {};
    kalo::mqtt::MqttOptions options;
    try {
        kalo::mqtt::parseBrokerUrl(mqttOptions.url, options);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--mqtt ") + e.what());
    }
    if (!mqttOptions.caFile.empty() || !mqttOptions.certFile.empty()) options.tls = true;
    options.caFile = mqttOptions.caFile;
    options.certFile = mqttOptions.certFile;
    options.keyFile = mqttOptions.keyFile;
    readCredentials(options);
    if (!options.password.empty() && !options.tls)
        std::cerr << "kalo serve: WARNING: the MQTT password goes to the broker unencrypted "
                     "(mqtts:// or --mqtt-cafile encrypts it)\n";
    options.bench = benchName();
    options.bridge = bridgeLabel(context.bus);
    options.writable = mqttOptions.writable;
    options.eepromInterval =
        std::chrono::milliseconds(std::lround(mqttOptions.eepromSeconds * 1000));
    options.chips = benchChips(context.bus.simulated());
    options.interval = benchInterval();
    const auto start = moduleEntry<kalo::mqtt::StartMqtt>(kMqttModule);
    std::shared_ptr<kalo::mqtt::ServedMqtt> mqtt;
    try {
        mqtt.reset(start(sharedPoller(context.bus), options, [](const std::string& line) {
            std::cerr << "kalo serve: mqtt: " << line << std::endl;
        }));
    } catch (const std::runtime_error& e) {
        throw ToolError(e.what());
    }
    return [mqtt]() mutable { mqtt.reset(); };
}

// Three callbacks: one adds the options, one starts MQTT, one tells whether --mqtt was given. The
// last two read mqttOptions, so they mean something only after parsing.
RegisterServeExtension mqttExtension(ServeExtension{
    [](CLI::App& serve) {
        serve
            .add_option("--mqtt", mqttOptions.url,
                        "Publish the bench's readings to an MQTT broker, with Home Assistant's "
                        "discovery: mqtt://HOST[:PORT] (1883), or mqtts://HOST[:PORT] for TLS "
                        "(8883)")
            ->type_name("URL");
        serve.add_flag("--mqtt-writable", mqttOptions.writable,
                       "Let the broker's commands change thresholds and outputs (number and "
                       "switch entities)");
        serve
            .add_option("--mqtt-credentials", mqttOptions.credentials,
                        "A file with the broker's user name on the first line and the password "
                        "on the second (else KALO_MQTT_USERNAME and KALO_MQTT_PASSWORD)")
            ->type_name("FILE");
        serve.add_option("--mqtt-cafile", mqttOptions.caFile, "TLS: the CA that signed the broker")
            ->type_name("FILE");
        serve.add_option("--mqtt-cert", mqttOptions.certFile, "TLS: this client's certificate")
            ->type_name("FILE");
        serve.add_option("--mqtt-key", mqttOptions.keyFile, "TLS: this client's key")
            ->type_name("FILE");
        serve
            .add_option("--mqtt-eeprom-interval", mqttOptions.eepromSeconds,
                        "Seconds between writes of a DS1631 TH or TL from MQTT (EEPROM wears "
                        "out; default 60)")
            ->check(CLI::Range(1.0, 86400.0).description(""))
            ->type_name("SECONDS");
    },
    startMqtt,
    [] { return !mqttOptions.url.empty(); },
});

}  // namespace

}  // namespace kalo::tool

#endif  // KALO_HAVE_MQTT
