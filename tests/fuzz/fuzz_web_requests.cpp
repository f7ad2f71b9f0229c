// The web panel's requests: arbitrary bytes as a request body (JSON, or an i2ctransfer line),
// run as a console operation and as every chip's change on a bus whose chips answer with bytes of
// the input, and every chip's reading on that bus as the panel shows it. Only a clear refusal may
// come out: std::invalid_argument, a JSON type error, or the library's documented errors.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "BusConsole.h"
#include "ChipDrivers.h"
#include "FuzzCommon.h"
#include "kalo/chips/Catalog.h"
#include "kalo_i2ctext/TransferSyntax.h"
#include "kalo_poll/Reading.h"

namespace {

// Read messages get the next bytes of the input (0xFF once it ends); writes are taken.
class AnsweringBus final : public kalo::I2cBus {
  public:
    AnsweringBus(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void transfer(std::span<kalo::I2cMessage> messages) override {
        for (auto& m : messages)
            if (m.isRead())
                for (auto& b : m.data) b = at_ < size_ ? data_[at_++] : 0xFF;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

template <class Operation>
void expectClearRefusal(Operation&& operation) {
    try {
        kalo::fuzz::expectOnlyDocumentedErrors(operation);
    } catch (const std::invalid_argument&) {
    } catch (const nlohmann::json::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nlohmann::json;
    const std::string text(reinterpret_cast<const char*>(data), size);
    expectClearRefusal([&] { kalo::i2ctext::parseTransfer(text); });
    json request = json::parse(text, nullptr, false);
    if (request.is_discarded()) return 0;
    AnsweringBus bus(data, size);
    expectClearRefusal([&] { kalo::web::runConsole(bus, request); });
    for (const auto& type : kalo::chips::chipCatalog()) {
        expectClearRefusal([&] { kalo::web::changeChip(type, bus, type.defaultAddress, request); });
        // A reading through the poll loops' sequence, and what the page gets of it.
        expectClearRefusal([&] {
            const auto reading =
                kalo::poll::readChip(bus, {std::string(type.name), type.defaultAddress});
            kalo::web::readingJson(type, reading, {});
        });
    }
    return 0;
}
