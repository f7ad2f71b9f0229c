/*
 * The library's C interface, for C and for every language that calls C: C# (P/Invoke),
 * LabVIEW's Call Library Function node, VBA's Declare, Python's ctypes. Plain C11: no C++ type
 * and no exception crosses it.
 *
 *   kalo_bridge* bridge = NULL;
 *   if (kalo_bridge_open("/dev/ttyUSB0", &bridge) != KALO_OK) {   // or "COM3", or "usb:SERIAL"
 *       fprintf(stderr, "%s: %s\n", kalo_last_error_source(), kalo_last_error_message());
 *       return 1;
 *   }
 *   uint16_t raw;
 *   int32_t error = kalo_smbus_read_word_data(bridge, 0x48, 0xAA, &raw);
 *   kalo_bridge_close(bridge);
 *
 * Every call that can fail returns KALO_OK (0) or one of the library's error numbers, which as
 * signed 32-bit values are negative (0x8004xxxx). The failure's message and the call that
 * reported it are then kept for the calling thread until its next call into this interface:
 * kalo_last_error_message() and kalo_last_error_source(). A call that succeeds clears them.
 *
 * A kalo_bridge* is a token that the library never dereferences: a null, closed or made-up
 * handle is refused with KALO_SERIAL_PORT_NOT_OPEN. A null pointer where the call needs memory
 * is refused with KALO_RUNTIME_INVALID_ARGUMENT. Strings are UTF-8. On 32-bit Windows the calls
 * use __stdcall (what VBA's Declare and LabVIEW expect); elsewhere there is only the platform's
 * one calling convention. All calls may be made from several threads; calls on one bridge are
 * serialized, each transfer is atomic on the bus.
 */
#ifndef KALO_KALO_C_H
#define KALO_KALO_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(KALO_STATIC)
#define KALO_C_API
#elif defined(KALO_BUILDING_LIBRARY)
#define KALO_C_API __declspec(dllexport)
#else
#define KALO_C_API __declspec(dllimport)
#endif
#if defined(_WIN64)
#define KALO_CALL
#else
#define KALO_CALL __stdcall
#endif
#else
#if defined(KALO_STATIC)
#define KALO_C_API
#else
#define KALO_C_API __attribute__((visibility("default")))
#endif
#define KALO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. The numbers are those of kalo/Error.h. */
#define KALO_OK 0
#define KALO_SERIAL_COMMUNICATION_TIMEOUT ((int32_t)0x80040201u)
#define KALO_START_CONDITION_FAILED ((int32_t)0x80040202u)
#define KALO_REPEATED_START_CONDITION_FAILED ((int32_t)0x80040203u)
#define KALO_STOP_CONDITION_FAILED ((int32_t)0x80040204u)
#define KALO_SOFTWARE_RESET_FAILED ((int32_t)0x80040205u)
#define KALO_SEND_BYTE_FAILED ((int32_t)0x80040206u)
#define KALO_RECEIVE_BYTE_FAILED ((int32_t)0x80040207u)
#define KALO_MASTER_ACK_FAILED ((int32_t)0x80040208u)
#define KALO_MASTER_NACK_FAILED ((int32_t)0x80040209u)
#define KALO_SLAVE_DID_NOT_ACKNOWLEDGE ((int32_t)0x8004020Au)
#define KALO_ILLEGAL_DEVICE_ADDRESS ((int32_t)0x8004020Bu)
#define KALO_ILLEGAL_CONVERSION_RESOLUTION ((int32_t)0x8004020Cu)
#define KALO_ILLEGAL_FAULT_TOLERANCE_COUNT ((int32_t)0x8004020Du)
#define KALO_ILLEGAL_GAIN ((int32_t)0x8004020Eu)
#define KALO_ILLEGAL_SAMPLE_RATE ((int32_t)0x8004020Fu)
#define KALO_SERIAL_INVALID_PORT_NUMBER ((int32_t)0x80040301u)
#define KALO_SERIAL_PORT_ALREADY_OPEN ((int32_t)0x80040302u)
#define KALO_SERIAL_INVALID_WHILE_OPEN ((int32_t)0x80040303u)
#define KALO_SERIAL_PORT_NOT_OPEN ((int32_t)0x80040304u)
#define KALO_SERIAL_PORT_IN_USE ((int32_t)0x80040305u)
#define KALO_SERIAL_NOT_A_SERIAL_DEVICE ((int32_t)0x80040306u)
#define KALO_SERIAL_CANNOT_OPEN ((int32_t)0x80040307u)
#define KALO_SERIAL_CANNOT_CONFIGURE ((int32_t)0x80040308u)
#define KALO_SERIAL_READ_FAILED ((int32_t)0x80040309u)
#define KALO_SERIAL_WRITE_FAILED ((int32_t)0x8004030Au)
#define KALO_SERIAL_DEVICE_DISCONNECTED ((int32_t)0x8004030Bu)
#define KALO_SERIAL_INVALID_SETTING ((int32_t)0x8004030Cu)
#define KALO_TRANSFER_ADDRESS_NACK ((int32_t)0x80040401u)
#define KALO_TRANSFER_DATA_NACK ((int32_t)0x80040402u)
#define KALO_TRANSFER_INVALID_REQUEST ((int32_t)0x80040403u)
#define KALO_TRANSFER_BAD_BLOCK_LENGTH ((int32_t)0x80040404u)
#define KALO_TRANSFER_PEC_MISMATCH ((int32_t)0x80040405u)
#define KALO_TRANSFER_TIMEOUT ((int32_t)0x80040406u)
#define KALO_TRANSFER_BUS_BUSY ((int32_t)0x80040407u)
#define KALO_TRANSFER_ADAPTER_FAILED ((int32_t)0x80040408u)
#define KALO_TRANSFER_INTERRUPTED ((int32_t)0x80040409u)
#define KALO_CHIP_VALUE_OUT_OF_RANGE ((int32_t)0x80040501u)
#define KALO_CHIP_NO_RESULT ((int32_t)0x80040502u)
#define KALO_RUNTIME_OUT_OF_MEMORY ((int32_t)0x800403F1u)
#define KALO_RUNTIME_INTERNAL_ERROR ((int32_t)0x800403F2u)
#define KALO_RUNTIME_NOT_A_NUMBER ((int32_t)0x800403F3u)
#define KALO_RUNTIME_INVALID_ARGUMENT ((int32_t)0x800403F4u)

/* The calling thread's last failure: its number, message and source ("Bridge: transfer"), or 0
 * and empty texts after a call that succeeded. The texts stay valid until the thread's next call
 * into this interface. */
KALO_C_API int32_t KALO_CALL kalo_last_error_number(void);
KALO_C_API const char* KALO_CALL kalo_last_error_message(void);
KALO_C_API const char* KALO_CALL kalo_last_error_source(void);
/* Copies the last message into `buffer` (`size` bytes, NUL included), cut short at a whole UTF-8
 * character when it does not fit, for callers that cannot take a C string (VBA). Returns the
 * length of the whole message in bytes, without the NUL, as snprintf does; a null buffer or a
 * size of 0 copies nothing. The last error itself stays as it was. */
KALO_C_API size_t KALO_CALL kalo_last_error_message_copy(char* buffer, size_t size);
/* The fixed description of one of the library's own numbers; "" for any other number. */
KALO_C_API const char* KALO_CALL kalo_error_description(int32_t number);
/* The library's version, "1.2.3". */
KALO_C_API const char* KALO_CALL kalo_version(void);

typedef struct kalo_bridge kalo_bridge;

/* Opens the bridge on a device: a path (/dev/ttyUSB0), a COM port on Windows ("COM7",
 * "\\.\COM7"), or "usb:SERIAL", the USB adapter with that serial number. `*out` is the handle,
 * or NULL after a failure. */
KALO_C_API int32_t KALO_CALL kalo_bridge_open(const char* device, kalo_bridge** out);
/* Opens the bridge on a port number (1..255): COM<n> on Windows, or the device bound to it. */
KALO_C_API int32_t KALO_CALL kalo_bridge_open_port(uint8_t port, kalo_bridge** out);
/* Closes the bridge; NULL and handles closed already are ignored. A call on the same bridge
 * running on another thread finishes first. */
KALO_C_API void KALO_CALL kalo_bridge_close(kalo_bridge* bridge);

/* One message of a transaction, laid out as Linux's struct i2c_msg (i2c-dev), flags included. */
typedef struct kalo_i2c_msg {
    uint16_t addr; /* 7-bit address */
    uint16_t flags;
    uint16_t len; /* bytes in buf */
    uint8_t* buf;
} kalo_i2c_msg;

#define KALO_I2C_M_RD 0x0001u
#define KALO_I2C_M_TEN 0x0010u /* refused: the bridge addresses 7-bit chips only */
/* SMBus block read, as i2c-dev has it: buf[0] holds 1 (or 2 with a PEC byte after the block),
 * len is the buffer's room, at least buf[0] + 32. After the call buf[0] is the count the chip
 * sent and len the bytes that arrived (count, block, PEC). */
#define KALO_I2C_M_RECV_LEN 0x0400u
#define KALO_I2C_M_IGNORE_NAK 0x1000u
#define KALO_I2C_M_NOSTART 0x4000u

/* Runs `count` messages (1..42, as i2c-dev) as one transaction: START, each message, a REPEATED
 * START between them, STOP. Read messages are filled in. */
KALO_C_API int32_t KALO_CALL kalo_transfer(kalo_bridge* bridge, kalo_i2c_msg* messages,
                                           uint32_t count);
/* 1 when a chip acknowledges `address` (0x00..0x7F), 0 when none does; as i2cdetect probes. */
KALO_C_API int32_t KALO_CALL kalo_probe(kalo_bridge* bridge, uint8_t address, int32_t* present);

/* The SMBus transfers. With PEC on (kalo_smbus_set_pec), each carries the packet error code.
 * Words are little-endian on the wire. Blocks are 1..32 bytes (writes: 0..32). */
#define KALO_SMBUS_BLOCK_MAX 32
KALO_C_API int32_t KALO_CALL kalo_smbus_set_pec(kalo_bridge* bridge, int32_t on);
KALO_C_API int32_t KALO_CALL kalo_smbus_write_quick(kalo_bridge* bridge, uint8_t address,
                                                    int32_t read);
KALO_C_API int32_t KALO_CALL kalo_smbus_read_byte(kalo_bridge* bridge, uint8_t address,
                                                  uint8_t* value);
KALO_C_API int32_t KALO_CALL kalo_smbus_write_byte(kalo_bridge* bridge, uint8_t address,
                                                   uint8_t value);
KALO_C_API int32_t KALO_CALL kalo_smbus_read_byte_data(kalo_bridge* bridge, uint8_t address,
                                                       uint8_t command, uint8_t* value);
KALO_C_API int32_t KALO_CALL kalo_smbus_write_byte_data(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t command, uint8_t value);
KALO_C_API int32_t KALO_CALL kalo_smbus_read_word_data(kalo_bridge* bridge, uint8_t address,
                                                       uint8_t command, uint16_t* value);
KALO_C_API int32_t KALO_CALL kalo_smbus_write_word_data(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t command, uint16_t value);
KALO_C_API int32_t KALO_CALL kalo_smbus_process_call(kalo_bridge* bridge, uint8_t address,
                                                     uint8_t command, uint16_t value,
                                                     uint16_t* reply);
/* The block the chip sends goes to `values` (room for 32 bytes), its length to `*length`. */
KALO_C_API int32_t KALO_CALL kalo_smbus_read_block_data(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t command, uint8_t* values,
                                                        uint8_t* length);
KALO_C_API int32_t KALO_CALL kalo_smbus_write_block_data(kalo_bridge* bridge, uint8_t address,
                                                         uint8_t command, const uint8_t* values,
                                                         uint8_t length);
/* Sends `length` bytes, receives a block into `reply` (room for 32), its length to
 * `*replyLength`. */
KALO_C_API int32_t KALO_CALL kalo_smbus_block_process_call(kalo_bridge* bridge, uint8_t address,
                                                           uint8_t command, const uint8_t* values,
                                                           uint8_t length, uint8_t* reply,
                                                           uint8_t* replyLength);
/* A fixed number of bytes (1..32), no length byte on the wire. */
KALO_C_API int32_t KALO_CALL kalo_smbus_read_i2c_block_data(kalo_bridge* bridge, uint8_t address,
                                                            uint8_t command, uint8_t length,
                                                            uint8_t* values);
KALO_C_API int32_t KALO_CALL kalo_smbus_write_i2c_block_data(kalo_bridge* bridge, uint8_t address,
                                                             uint8_t command, const uint8_t* values,
                                                             uint8_t length);

/* The chips, by their address on the bridge's bus. Temperatures are in degrees Celsius,
 * resolutions in bits (9 to 12). An address outside the chip's range is refused with
 * KALO_ILLEGAL_DEVICE_ADDRESS, a setting the chip does not have with its KALO_ILLEGAL_* number.
 * Thresholds kept in a chip's EEPROM wait out its write time. */

/* DS1631 (0x48..0x4F): a temperature worth reporting, starting a conversion where the chip has
 * converted nothing since power-up and waiting for it. */
KALO_C_API int32_t KALO_CALL kalo_ds1631_temperature(kalo_bridge* bridge, uint8_t address,
                                                     double* celsius);
KALO_C_API int32_t KALO_CALL kalo_ds1631_start(kalo_bridge* bridge, uint8_t address);
KALO_C_API int32_t KALO_CALL kalo_ds1631_stop(kalo_bridge* bridge, uint8_t address);
/* The thermostat's thresholds TH and TL. */
KALO_C_API int32_t KALO_CALL kalo_ds1631_get_thresholds(kalo_bridge* bridge, uint8_t address,
                                                        double* high, double* low);
KALO_C_API int32_t KALO_CALL kalo_ds1631_set_thresholds(kalo_bridge* bridge, uint8_t address,
                                                        double high, double low);
KALO_C_API int32_t KALO_CALL kalo_ds1631_get_resolution(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t* bits);
KALO_C_API int32_t KALO_CALL kalo_ds1631_set_resolution(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t bits);

/* DS1775 (0x48..0x4F): the last converted temperature, and the thermostat's TOS and THYST. */
KALO_C_API int32_t KALO_CALL kalo_ds1775_temperature(kalo_bridge* bridge, uint8_t address,
                                                     double* celsius);
KALO_C_API int32_t KALO_CALL kalo_ds1775_get_thresholds(kalo_bridge* bridge, uint8_t address,
                                                        double* overTemperature,
                                                        double* hysteresis);
KALO_C_API int32_t KALO_CALL kalo_ds1775_set_thresholds(kalo_bridge* bridge, uint8_t address,
                                                        double overTemperature, double hysteresis);
KALO_C_API int32_t KALO_CALL kalo_ds1775_get_resolution(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t* bits);
KALO_C_API int32_t KALO_CALL kalo_ds1775_set_resolution(kalo_bridge* bridge, uint8_t address,
                                                        uint8_t bits);

/* ADS1100 (0x48..0x4F): one reading, its output code and (with `volts` not NULL) the volts at
 * the input for a supply of `vdd` volts, 2.7 to 5.5 (KALO_CHIP_VALUE_OUT_OF_RANGE outside it,
 * KALO_RUNTIME_NOT_A_NUMBER for NaN, before the chip is read). */
KALO_C_API int32_t KALO_CALL kalo_ads1100_read(kalo_bridge* bridge, uint8_t address, double vdd,
                                               int16_t* code, double* volts);
/* The gain (1, 2, 4, 8), the rate (8, 16, 32, 128 samples per second) and single-conversion
 * mode (1) or continuous conversions (0). */
KALO_C_API int32_t KALO_CALL kalo_ads1100_get_configuration(kalo_bridge* bridge, uint8_t address,
                                                            uint8_t* gain,
                                                            uint8_t* samplesPerSecond,
                                                            int32_t* single);
KALO_C_API int32_t KALO_CALL kalo_ads1100_set_configuration(kalo_bridge* bridge, uint8_t address,
                                                            uint8_t gain, uint8_t samplesPerSecond,
                                                            int32_t single);

/* MCP23016 (0x20..0x27): the 16 pins (GP0 in the low byte), the output latches, and the
 * directions (a 1 bit is an input). */
KALO_C_API int32_t KALO_CALL kalo_mcp23016_read_pins(kalo_bridge* bridge, uint8_t address,
                                                     uint16_t* pins);
KALO_C_API int32_t KALO_CALL kalo_mcp23016_write_outputs(kalo_bridge* bridge, uint8_t address,
                                                         uint16_t latches);
KALO_C_API int32_t KALO_CALL kalo_mcp23016_get_directions(kalo_bridge* bridge, uint8_t address,
                                                          uint16_t* inputs);
KALO_C_API int32_t KALO_CALL kalo_mcp23016_set_directions(kalo_bridge* bridge, uint8_t address,
                                                          uint16_t inputs);

/* PCF8574A (0x38..0x3F): the pin levels, and the latch (a 1 lets a pin be an input). */
KALO_C_API int32_t KALO_CALL kalo_pcf8574a_read_port(kalo_bridge* bridge, uint8_t address,
                                                     uint8_t* levels);
KALO_C_API int32_t KALO_CALL kalo_pcf8574a_write_port(kalo_bridge* bridge, uint8_t address,
                                                      uint8_t latch);

/* 24xx00 (0x50..0x57): one of its 16 cells; a write waits out the write cycle. */
KALO_C_API int32_t KALO_CALL kalo_eeprom_read_byte(kalo_bridge* bridge, uint8_t address,
                                                   uint8_t cell, uint8_t* value);
KALO_C_API int32_t KALO_CALL kalo_eeprom_write_byte(kalo_bridge* bridge, uint8_t address,
                                                    uint8_t cell, uint8_t value);

/* Any chip the library knows, named "TYPE@ADDR" ("ds1631@0x48"; the address as i2c-tools writes
 * it, a leading 0 refused), in JSON. A reading: every value the chip measures with its unit,
 * every register read, and a note such as that the chip had converted nothing and was started:
 *   {"type", "address", "time", "values": {"temperature": {"value": 25.0, "unit": "°C"}, ...},
 *    "registers": {...}, "started", "note", "found": {...}, "contents": [...]}
 * written whole into `buffer` (`size` bytes, NUL included); a buffer too small for it fails with
 * KALO_RUNTIME_INVALID_ARGUMENT, whose message says how many bytes it needs. A change, one of
 *   {"limit": "th", "value": 28.5}        {"register": "configuration", "value": 12}
 *   {"register": "configuration", "field": "resolution", "value": 3}
 *   {"register": "gp0", "bit": 3, "value": 1}      {"pin": 3, "value": 0}      {"port": 255}
 *   {"command": "start"}                  {"memory": 4, "bytes": [222, 173]}
 * a number as a JSON number or as typed text ("0x1F"); checked against what the chip takes
 * before the bus (KALO_CHIP_VALUE_OUT_OF_RANGE, or the field's own KALO_ILLEGAL_* number). An
 * unknown type, or an address outside its range, fails with KALO_CHIP_VALUE_OUT_OF_RANGE. */
KALO_C_API int32_t KALO_CALL kalo_chip_read_json(kalo_bridge* bridge, const char* chip,
                                                 char* buffer, size_t size);
KALO_C_API int32_t KALO_CALL kalo_chip_change_json(kalo_bridge* bridge, const char* chip,
                                                   const char* request);

#ifdef __cplusplus
}
#endif

#endif /* KALO_KALO_C_H */
