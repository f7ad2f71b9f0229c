#include "kalo_sim/ChipModel.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kalo_sim/Ads1100Model.h"
#include "kalo_sim/Ads1115Model.h"
#include "kalo_sim/Bme280Model.h"
#include "kalo_sim/Ds1631Model.h"
#include "kalo_sim/Ds1775Model.h"
#include "kalo_sim/Ds3231Model.h"
#include "kalo_sim/Eeprom24c32Model.h"
#include "kalo_sim/Eeprom24xx00Model.h"
#include "kalo_sim/Ina219Model.h"
#include "kalo_sim/Mcp23016Model.h"
#include "kalo_sim/Pcf8574aModel.h"
#include "kalo_sim/Pct2075Model.h"
#include "kalo_sim/RegisterChipModel.h"
#include "kalo_sim/Sht31Model.h"
#include "kalo_sim/Tca9548aModel.h"

namespace kalo::sim {

ChipModel::ChipModel()
    : mutex_(std::make_shared<std::mutex>()), clock_(std::make_shared<const SimClock>()) {}

ChipModel::~ChipModel() = default;

std::uint8_t ChipModel::address() const {
    auto guard = lock();
    return place_.address;
}

ChipAddress ChipModel::chipAddress() const {
    auto guard = lock();
    return place_;
}

void ChipModel::sense(std::string_view quantity, double value) {
    for (const Sensed& s : sensed()) {
        if (s.quantity != quantity) continue;
        if (!(value >= s.minimum && value <= s.maximum) ||
            (s.whole && value != static_cast<double>(static_cast<long long>(value))))
            throw std::invalid_argument(std::string(quantity) + ": " + std::to_string(value) +
                                        " is outside what the " + std::string(typeName()) +
                                        " senses");
        onSense(quantity, value);
        return;
    }
    throw std::invalid_argument(std::string(typeName()) + " senses no " + std::string(quantity));
}

// onPowerCycle() takes no lock itself, because Bus::place() and the DS1631's reset command call it
// with the lock already held.
void ChipModel::powerCycle() {
    auto guard = lock();
    onPowerCycle();
}

namespace {

std::string lowerCase(std::string_view text) {
    std::string name(text);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// The models registered besides the simulator's own (a test's), by type name.
std::vector<std::pair<std::string, std::function<std::shared_ptr<ChipModel>()>>>& registered() {
    static std::vector<std::pair<std::string, std::function<std::shared_ptr<ChipModel>()>>> models;
    return models;
}

}  // namespace

void registerChipModel(std::string_view typeName,
                       std::function<std::shared_ptr<ChipModel>()> make) {
    const std::string name = lowerCase(typeName);
    if (makeChip(name)) throw std::invalid_argument("a chip model named " + name + " exists");
    registered().emplace_back(name, std::move(make));
}

// The simulator's own models, in the order knownChipTypes() lists them.
constexpr const char* kOwnTypes[] = {"ds1631", "ds1775",    "ads1100",  "mcp23016", "pcf8574a",
                                     "24xx00", "registers", "tca9548a", "ina219",   "ads1115",
                                     "sht31",  "pct2075",   "bme280",   "24c32",    "ds3231"};

std::shared_ptr<ChipModel> makeChip(std::string_view typeName) {
    const std::string name = lowerCase(typeName);
    for (const auto& [registeredName, make] : registered())
        if (registeredName == name) return make();
    if (name == "ds1631") return std::make_shared<Ds1631Model>();
    if (name == "ds1775") return std::make_shared<Ds1775Model>();
    if (name == "ads1100") return std::make_shared<Ads1100Model>();
    if (name == "mcp23016") return std::make_shared<Mcp23016Model>();
    if (name == "pcf8574a") return std::make_shared<Pcf8574aModel>();
    if (name == "24xx00") return std::make_shared<Eeprom24xx00Model>();
    if (name == "ina219") return std::make_shared<Ina219Model>();
    if (name == "ads1115") return std::make_shared<Ads1115Model>();
    if (name == "24c32") return std::make_shared<Eeprom24c32Model>();
    if (name == "ds3231") return std::make_shared<Ds3231Model>();
    if (name == "registers") return std::make_shared<RegisterChipModel>();
    if (name == "tca9548a") return std::make_shared<Tca9548aModel>();
    if (name == "sht31") return std::make_shared<Sht31Model>();
    if (name == "pct2075") return std::make_shared<Pct2075Model>();
    if (name == "bme280") return std::make_shared<Bme280Model>();
    return nullptr;
}

std::vector<std::string> chipTypeNames() {
    std::vector<std::string> names;
    for (const char* name : kOwnTypes) names.emplace_back(name);
    for (const auto& [name, make] : registered()) names.push_back(name);
    return names;
}

std::string knownChipTypes() {
    std::string list;
    for (const std::string& name : chipTypeNames()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace kalo::sim
