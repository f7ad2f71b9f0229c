// The C interface (kalo/kalo_c.h) over kalo::Bridge and kalo::SMBus: the last error, the bridge
// handles, transactions and the SMBus transfers. The chips' calls are in ChipCalls.cpp.

#include "kalo/kalo_c.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cabi/CCall.h"
#include "cabi/HandleRegistry.h"
#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/SMBus.h"
#include "kalo/Version.h"

namespace kalo::cabi {

namespace {

// The numbers of the C header are the library's own.
static_assert(KALO_SERIAL_COMMUNICATION_TIMEOUT == SERIAL_COMMUNICATION_TIMEOUT);
// A C caller compares the returned number with the header's macro, so a drift between the two
// would make it act on the wrong error; here it stops the build instead.
static_assert(KALO_MASTER_NACK_FAILED == MASTER_NACK_FAILED);
static_assert(KALO_ILLEGAL_SAMPLE_RATE == ILLEGAL_SAMPLE_RATE);
static_assert(KALO_SERIAL_INVALID_PORT_NUMBER == SERIAL_INVALID_PORT_NUMBER);
static_assert(KALO_SERIAL_INVALID_SETTING == SERIAL_INVALID_SETTING);
static_assert(KALO_SERIAL_DEVICE_DISCONNECTED == SERIAL_DEVICE_DISCONNECTED);
static_assert(KALO_TRANSFER_ADDRESS_NACK == TRANSFER_ADDRESS_NACK);
static_assert(KALO_TRANSFER_PEC_MISMATCH == TRANSFER_PEC_MISMATCH);
static_assert(KALO_TRANSFER_TIMEOUT == TRANSFER_TIMEOUT &&
              KALO_TRANSFER_BUS_BUSY == TRANSFER_BUS_BUSY &&
              KALO_TRANSFER_ADAPTER_FAILED == TRANSFER_ADAPTER_FAILED &&
              KALO_TRANSFER_INTERRUPTED == TRANSFER_INTERRUPTED);
static_assert(KALO_CHIP_VALUE_OUT_OF_RANGE == CHIP_VALUE_OUT_OF_RANGE &&
              KALO_CHIP_NO_RESULT == CHIP_NO_RESULT);
static_assert(KALO_RUNTIME_OUT_OF_MEMORY == RUNTIME_OUT_OF_MEMORY);
static_assert(KALO_RUNTIME_NOT_A_NUMBER == RUNTIME_NOT_A_NUMBER);
static_assert(KALO_RUNTIME_INVALID_ARGUMENT == RUNTIME_INVALID_ARGUMENT);
// kalo_transfer() copies the flags over as they are, without translating them, so the bits
// themselves must agree.
static_assert(KALO_I2C_M_RD == I2cMessage::Read && KALO_I2C_M_TEN == I2cMessage::TenBit &&
              KALO_I2C_M_RECV_LEN == I2cMessage::ReceiveLength &&
              KALO_I2C_M_IGNORE_NAK == I2cMessage::IgnoreNack &&
              KALO_I2C_M_NOSTART == I2cMessage::NoStart);
// C callers size their block buffers by this macro, and copyBlock() relies on that room.
static_assert(KALO_SMBUS_BLOCK_MAX == kSmbusBlockMax);

constexpr std::uint32_t kMaxMessages = kMaxTransactionMessages;

// Runs one SMBus operation on the handle's bridge. The shared pointer keeps the bridge alive until
// the body is done, and the PEC setting is read once at the start, so a change made meanwhile
// counts from the next call. The handle is looked up before the body checks its pointers: with
// both wrong, the caller hears about the handle.
template <class Body>
std::int32_t onSmbus(kalo_bridge* handle, const char* source, Body&& body) noexcept {
    return cCall(source, [&] {
        auto bridge = bridgeOf(handle, source);
        SMBus smbus(bridge->bridge, bridge->pec.load());
        body(smbus);
    });
}

// Has no capacity to check against: `values` must have room for the largest block the transfer can
// return. The callers test both pointers before the transfer.
void copyBlock(const std::vector<std::uint8_t>& block, std::uint8_t* values, std::uint8_t* length) {
    std::memcpy(values, block.data(), block.size());
    *length = static_cast<std::uint8_t>(block.size());
}

// Makes a bridge and hands out a handle for it. A failure anywhere leaves `*out` null, because it
// is cleared first and set only after the bridge was made and registered.
std::int32_t openWith(kalo_bridge** out, const char* source, const auto& makeBridge) noexcept {
    // Outside cCall(), so a null `out` has to be skipped here; required() reports it below.
    if (out != nullptr) *out = nullptr;
    return cCall(source, [&] {
        required(out, source, "The place for the handle");
        *out = handles().add(makeBridge());
    });
}

}  // namespace

}  // namespace kalo::cabi

using namespace kalo;
using kalo::cabi::bridgeOf;
using kalo::cabi::cCall;
using kalo::cabi::invalidArgument;
using kalo::cabi::onSmbus;
using kalo::cabi::required;

extern "C" {

// The last error belongs to the calling thread, so ask on the thread whose call failed. A later
// successful call through cCall() sets it back to 0.
int32_t KALO_CALL kalo_last_error_number(void) {
    return cabi::lastError().number;
}

// The text belongs to the library and lasts until this thread's next call that goes through
// cCall(), which overwrites or clears it. Copy it to keep it.
const char* KALO_CALL kalo_last_error_message(void) {
    return cabi::lastError().message.c_str();
}

const char* KALO_CALL kalo_last_error_source(void) {
    return cabi::lastError().source.c_str();
}

// Copies as much of the message as fits, always terminated when there is room for a byte, and
// returns the full length without the terminator. A result of `size` or more therefore means the
// text was cut, and a null buffer or size 0 just asks for the length.
size_t KALO_CALL kalo_last_error_message_copy(char* buffer, size_t size) {
    const std::string& message = cabi::lastError().message;
    if (buffer != nullptr && size != 0) {
        // One byte is kept for the terminator: a 10-byte message in a buffer of 5 gives n = 4. For
        // a message that ends in a two-byte character, 3 bytes in all, a buffer of 3 gives n = 2,
        // which points at the character's second byte, so n drops to 1.
        std::size_t n = message.size() < size ? message.size() : size - 1;
        // Never half a character: back up over UTF-8 continuation bytes to a character's start.
        if (n < message.size())
            while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buffer, message.data(), n);
        buffer[n] = '\0';
    }
    return message.size();
}

const char* KALO_CALL kalo_error_description(int32_t number) {
    return errorDescription(number);
}

const char* KALO_CALL kalo_version(void) {
    return KALO_VERSION_STRING;
}

// The device text is checked inside the lambda, so that a null pointer comes back as an error
// number with `*out` already cleared, like a failed open.
int32_t KALO_CALL kalo_bridge_open(const char* device, kalo_bridge** out) {
    static constexpr const char* source = "kalo_bridge_open";
    return cabi::openWith(out, source, [&] {
        if (device == nullptr) cabi::invalidArgument(source, "The device is a null pointer");
        return std::make_shared<cabi::OpenBridge>(std::string_view(device));
    });
}

// The port goes to the bridge's constructor as given; what that throws becomes the returned
// number.
int32_t KALO_CALL kalo_bridge_open_port(uint8_t port, kalo_bridge** out) {
    return cabi::openWith(out, "kalo_bridge_open_port",
                          [&] { return std::make_shared<cabi::OpenBridge>(port); });
}

void KALO_CALL kalo_bridge_close(kalo_bridge* bridge) {
    // The last holder closes the port: this call, or a call still running on another thread.
    // The thread's last error stays as it was, for the caller who closes before reporting it.
    try {
        // The function returns nothing and must not let an exception into C code, so a failure
        // ends here.
        cabi::handles().remove(bridge);
    } catch (...) {
    }
}

// Carries out a list of messages as one transaction. The list is first checked and translated
// completely, so an invalid message is refused before the bus sees any of them. The translated
// messages point into the caller's buffers, which is how received bytes get there without a copy
// back.
int32_t KALO_CALL kalo_transfer(kalo_bridge* handle, kalo_i2c_msg* messages, uint32_t count) {
    static constexpr const char* source = "kalo_transfer";
    return cCall(source, [&] {
        auto bridge = bridgeOf(handle, source);
        required(messages, source, "The messages");
        // Checked before the vector is sized, which also bounds the memory a wrong count could ask
        // for.
        if (count == 0 || count > cabi::kMaxMessages)
            cabi::invalidArgument(
                source, "A transaction has 1 to 42 messages, not " + std::to_string(count));
        std::vector<I2cMessage> transaction(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const kalo_i2c_msg& m = messages[i];
            // A null buffer is fine for an empty message, such as one that carries nothing but the
            // address.
            if (m.buf == nullptr && m.len != 0)
                cabi::invalidArgument(source, "Message " + std::to_string(i) +
                                                  " has no buffer for its " +
                                                  std::to_string(m.len) + " bytes");
            I2cMessage& into = transaction[i];
            into.address = m.addr;
            into.flags = m.flags;
            into.data = {m.buf, m.len};
            if (m.flags & KALO_I2C_M_RECV_LEN) {
                // buf[0] is the count byte and the bytes after the block, as i2c-dev has it.
                if (m.len == 0 || m.buf[0] < 1 || m.buf[0] > 2 || m.len < m.buf[0] + kSmbusBlockMax)
                    cabi::invalidArgument(
                        source, "Message " + std::to_string(i) +
                                    ": a block read needs buf[0] of 1 or 2 (a PEC byte) and "
                                    "len of at least buf[0] + 32");
                // Taken before the transfer, which uses buf[0] for the received count. buf[0] = 1
                // needs a len of at least 33 and gives 0 trailing bytes; buf[0] = 2 needs 34 and
                // gives 1, the PEC.
                into.trailingBytes = static_cast<std::uint8_t>(m.buf[0] - 1);
            }
        }
        // A block read keeps the bytes that arrived, also when the transaction failed after it.
        auto shorten = [&] {
            // The transfer shortens the data of a block read to what arrived; `len` is how the C
            // caller learns that size. Other messages keep their `len`.
            for (std::uint32_t i = 0; i < count; ++i)
                if (messages[i].flags & KALO_I2C_M_RECV_LEN)
                    messages[i].len = static_cast<std::uint16_t>(transaction[i].data.size());
        };
        // The lengths must be written on both ways out, so the failure is caught, the lengths are
        // set and the same exception goes on to cCall().
        try {
            bridge->bridge.transfer(transaction);
        } catch (...) {
            shorten();
            throw;
        }
        shorten();
    });
}

// An address that does not answer is a result, not an error: the call returns KALO_OK with
// `*present` 0. On an error `*present` keeps its old value, so test the return first.
int32_t KALO_CALL kalo_probe(kalo_bridge* handle, uint8_t address, int32_t* present) {
    static constexpr const char* source = "kalo_probe";
    return cCall(source, [&] {
        auto bridge = bridgeOf(handle, source);
        int32_t& answer = required(present, source, "The place for the answer");
        // A 7-bit address without the read/write bit: a device written to as 0xA0 is 0x50 here.
        if (address > 0x7F) cabi::invalidArgument(source, "The address must be 0x00 to 0x7F");
        answer = bridge->bridge.probe(address) ? 1 : 0;
    });
}

// The setting sits on the open bridge, so it holds for whichever threads share the handle. The
// SMBus calls read it through onSmbus(); kalo_transfer() does not consult it.
int32_t KALO_CALL kalo_smbus_set_pec(kalo_bridge* handle, int32_t on) {
    return cCall("kalo_smbus_set_pec",
                 [&] { bridgeOf(handle, "kalo_smbus_set_pec")->pec.store(on != 0); });
}

// Quick sends no data byte: the read/write bit is itself the message, and a nonzero `read` sets
// it.
int32_t KALO_CALL kalo_smbus_write_quick(kalo_bridge* bridge, uint8_t address, int32_t read) {
    return onSmbus(bridge, "kalo_smbus_write_quick",
                   [&](SMBus& smbus) { smbus.writeQuick(address, read != 0); });
}

int32_t KALO_CALL kalo_smbus_read_byte(kalo_bridge* bridge, uint8_t address, uint8_t* value) {
    static constexpr const char* source = "kalo_smbus_read_byte";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        // The place is checked before the transfer. In one expression the right side of the
        // assignment would run first, and a null pointer would be refused after the device had
        // already given up its byte.
        uint8_t& into = required(value, source, "The place for the value");
        into = smbus.receiveByte(address);
    });
}

// Sends the one byte with no command in front; kalo_smbus_write_byte_data() is the form for a
// device with registers.
int32_t KALO_CALL kalo_smbus_write_byte(kalo_bridge* bridge, uint8_t address, uint8_t value) {
    return onSmbus(bridge, "kalo_smbus_write_byte",
                   [&](SMBus& smbus) { smbus.sendByte(address, value); });
}

int32_t KALO_CALL kalo_smbus_read_byte_data(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                            uint8_t* value) {
    static constexpr const char* source = "kalo_smbus_read_byte_data";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        uint8_t& into = required(value, source, "The place for the value");
        into = smbus.readByteData(address, command);
    });
}

int32_t KALO_CALL kalo_smbus_write_byte_data(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                             uint8_t value) {
    return onSmbus(bridge, "kalo_smbus_write_byte_data",
                   [&](SMBus& smbus) { smbus.writeByteData(address, command, value); });
}

// SMBus sends a word low byte first: bytes 0x34, 0x12 on the wire give 0x1234. For a device that
// sends the high byte first, the caller has to swap them.
int32_t KALO_CALL kalo_smbus_read_word_data(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                            uint16_t* value) {
    static constexpr const char* source = "kalo_smbus_read_word_data";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        uint16_t& into = required(value, source, "The place for the value");
        into = smbus.readWordData(address, command);
    });
}

// Low byte first, as in the read: 0x1234 goes out as 0x34, 0x12.
int32_t KALO_CALL kalo_smbus_write_word_data(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                             uint16_t value) {
    return onSmbus(bridge, "kalo_smbus_write_word_data",
                   [&](SMBus& smbus) { smbus.writeWordData(address, command, value); });
}

// Writes a word and reads one back in a single transaction. The place for the reply is checked
// first because the write already acts on the device.
int32_t KALO_CALL kalo_smbus_process_call(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                          uint16_t value, uint16_t* reply) {
    static constexpr const char* source = "kalo_smbus_process_call";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        uint16_t& into = required(reply, source, "The place for the reply");
        into = smbus.processCall(address, command, value);
    });
}

// The device decides how many bytes come, so `values` needs room for KALO_SMBUS_BLOCK_MAX bytes
// whatever the caller expects. Both outputs are written after the transfer has succeeded and stay
// untouched otherwise.
int32_t KALO_CALL kalo_smbus_read_block_data(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                             uint8_t* values, uint8_t* length) {
    static constexpr const char* source = "kalo_smbus_read_block_data";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        required(values, source, "The place for the block");
        required(length, source, "The place for the block's length");
        cabi::copyBlock(smbus.readBlockData(address, command), values, length);
    });
}

int32_t KALO_CALL kalo_smbus_write_block_data(kalo_bridge* bridge, uint8_t address, uint8_t command,
                                              const uint8_t* values, uint8_t length) {
    static constexpr const char* source = "kalo_smbus_write_block_data";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        // A null pointer is accepted with length 0, where the span is empty and nothing is read
        // through it.
        if (length != 0) required(values, source, "The block");
        smbus.writeBlockData(address, command, {values, length});
    });
}

// Sends a block and receives one in the same transaction. `length` is the size sent,
// `*replyLength` the size received, and the two may differ. The reply is copied once the call has
// returned, so `reply` may be the same buffer as `values` if it has room for KALO_SMBUS_BLOCK_MAX
// bytes.
int32_t KALO_CALL kalo_smbus_block_process_call(kalo_bridge* bridge, uint8_t address,
                                                uint8_t command, const uint8_t* values,
                                                uint8_t length, uint8_t* reply,
                                                uint8_t* replyLength) {
    static constexpr const char* source = "kalo_smbus_block_process_call";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        if (length != 0) required(values, source, "The block");
        required(reply, source, "The place for the reply");
        required(replyLength, source, "The place for the reply's length");
        cabi::copyBlock(smbus.blockProcessCall(address, command, {values, length}), reply,
                        replyLength);
    });
}

// Here the caller, not the device, sets the number of bytes, since an I2C block carries no count
// on the wire. That is why no length is handed back.
int32_t KALO_CALL kalo_smbus_read_i2c_block_data(kalo_bridge* bridge, uint8_t address,
                                                 uint8_t command, uint8_t length, uint8_t* values) {
    static constexpr const char* source = "kalo_smbus_read_i2c_block_data";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        required(values, source, "The place for the block");
        auto block = smbus.readI2cBlockData(address, command, length);
        std::memcpy(values, block.data(), block.size());
    });
}

// Unlike kalo_smbus_write_block_data(), this sends no count byte: the data follows the command
// directly. A device that expects one form misreads the other.
int32_t KALO_CALL kalo_smbus_write_i2c_block_data(kalo_bridge* bridge, uint8_t address,
                                                  uint8_t command, const uint8_t* values,
                                                  uint8_t length) {
    static constexpr const char* source = "kalo_smbus_write_i2c_block_data";
    return onSmbus(bridge, source, [&](SMBus& smbus) {
        if (length != 0) required(values, source, "The block");
        smbus.writeI2cBlockData(address, command, {values, length});
    });
}

}  // extern "C"
