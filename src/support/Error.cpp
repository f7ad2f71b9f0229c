#include "kalo/Error.h"

#include <cstdio>

namespace kalo {

namespace {

// what() carries everything a log line needs: "source: description (0x80040201)".
std::string formatWhat(std::int32_t number, const std::string& source,
                       const std::string& description) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(number));
    std::string text;
    if (!source.empty()) text = source + ": ";
    return text + description + " (" + hex + ")";
}

}  // namespace

Error::Error(std::int32_t number, std::string source, std::string description)
    : std::runtime_error(formatWhat(number, source, description)),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

SystemError::SystemError(std::int32_t number, std::string source, std::string description,
                         int systemError)
    : Error(number, std::move(source), std::move(description)), systemError_(systemError) {}

const char* errorDescription(std::int32_t number) noexcept {
    switch (number) {
        case SERIAL_COMMUNICATION_TIMEOUT:
            return "Serial communication timeout";
        case START_CONDITION_FAILED:
            return "I2C/SMBus START condition failed";
        case REPEATED_START_CONDITION_FAILED:
            return "I2C/SMBus REPEATED START condition failed";
        case STOP_CONDITION_FAILED:
            return "I2C/SMBus STOP condition failed";
        case SOFTWARE_RESET_FAILED:
            return "Attempt to software reset the Vantor failed";
        case SEND_BYTE_FAILED:
            return "Attempt to initiate an I2C/SMBus send byte operation failed";
        case RECEIVE_BYTE_FAILED:
            return "Attempt to initiate an I2C/SMBus receive byte operation failed";
        case MASTER_ACK_FAILED:
            return "Attempt to initiate an I2C/SMBus MASTER ACK failed";
        case MASTER_NACK_FAILED:
            return "Attempt to initiate an I2C/SMBus MASTER NACK failed";
        case SLAVE_DID_NOT_ACKNOWLEDGE:
            return "Slave did not acknowledge the byte sent to it";
        case ILLEGAL_DEVICE_ADDRESS:
            return "The attempt to set the device address failed because an illegal device "
                   "address for the particular device was selected.";
        case ILLEGAL_CONVERSION_RESOLUTION:
            return "The attempt to set the temperature resolution failed because an illegal "
                   "conversion resolution for the particular device was selected.";
        case ILLEGAL_FAULT_TOLERANCE_COUNT:
            return "The attempt to set the fault tolerance count failed because an illegal fault "
                   "tolerance count for the particular device was selected.";
        case ILLEGAL_GAIN:
            return "The attempt to set the gain failed because an illegal gain for the "
                   "particular device was selected.";
        case ILLEGAL_SAMPLE_RATE:
            return "The attempt to set the ADC sample rate failed because an illegal sample rate "
                   "for the particular device was selected.";
        default:
            return "";
    }
}

}  // namespace kalo
