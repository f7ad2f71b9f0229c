/* The C interface from C: a C11 program, built with the C compiler alone, against a bridge with
 * the simulator's default chips (DS1631@0x48, 24xx00@0x50, nothing at 0x10).
 *
 *   kalo_c_interface_test DEVICE       (kalo-sim's terminal, or COM7 under Wine)
 *
 * Prints each failed check and exits 1 if there was one. */

#include <kalo/kalo_c.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

static int failures = 0;

#define CHECK(condition)                                                                 \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            ++failures;                                                                  \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);      \
            fprintf(stderr, "  last error: %s: %s (0x%08X)\n", kalo_last_error_source(), \
                    kalo_last_error_message(), (unsigned)kalo_last_error_number());      \
        }                                                                                \
    } while (0)

/* A call failed with `number`, and the thread's last error says so in words. */
static int failedWith(int32_t result, int32_t number, const char* source, const char* words) {
    return result == number && kalo_last_error_number() == number &&
           strcmp(kalo_last_error_source(), source) == 0 &&
           strstr(kalo_last_error_message(), words) != NULL;
}

static void testTransfers(kalo_bridge* bridge) {
    /* The DS1631's temperature register, written as a pointer and read back in one transaction. */
    uint8_t pointer = 0xAA, temperature[2] = {0xEE, 0xEE};
    kalo_i2c_msg messages[2] = {{0x48, 0, 1, &pointer}, {0x48, KALO_I2C_M_RD, 2, temperature}};
    CHECK(kalo_transfer(bridge, messages, 2) == KALO_OK);
    CHECK(kalo_last_error_number() == 0 && kalo_last_error_message()[0] == '\0');
    CHECK((temperature[1] & 0x0F) == 0); /* 12 bits at most: the low nibble is always 0 */

    /* The same through SMBus: the word's low byte is the first on the wire. */
    uint16_t word = 0;
    CHECK(kalo_smbus_read_word_data(bridge, 0x48, 0xAA, &word) == KALO_OK);
    CHECK((word & 0xFF) == temperature[0]);

    /* The EEPROM: a byte written reads back, and a block of bytes from the same place. */
    CHECK(kalo_smbus_write_byte_data(bridge, 0x50, 0x10, 0x5A) == KALO_OK);
    uint8_t value = 0;
    int32_t result;
    int tries = 0;
    do { /* the chip does not answer while it writes its cell */
        result = kalo_smbus_read_byte_data(bridge, 0x50, 0x10, &value);
    } while (result == KALO_TRANSFER_ADDRESS_NACK && ++tries < 200);
    CHECK(result == KALO_OK && value == 0x5A);
    uint8_t block[4] = {0};
    CHECK(kalo_smbus_read_i2c_block_data(bridge, 0x50, 0x10, 4, block) == KALO_OK);
    CHECK(block[0] == 0x5A);

    int32_t present = -1;
    CHECK(kalo_probe(bridge, 0x48, &present) == KALO_OK && present == 1);
    CHECK(kalo_probe(bridge, 0x10, &present) == KALO_OK && present == 0);
}

static void testBusErrors(kalo_bridge* bridge) {
    uint8_t value = 0;
    CHECK(failedWith(kalo_smbus_read_byte_data(bridge, 0x10, 0x00, &value),
                     KALO_TRANSFER_ADDRESS_NACK, "kalo_smbus_read_byte_data", "0x10"));
    /* A call that succeeds clears the last error. */
    uint16_t word;
    CHECK(kalo_smbus_read_word_data(bridge, 0x48, 0xAA, &word) == KALO_OK);
    CHECK(kalo_last_error_number() == 0 && kalo_last_error_source()[0] == '\0');

    uint8_t byte = 0;
    kalo_i2c_msg tenBit = {0x48, KALO_I2C_M_TEN, 1, &byte};
    CHECK(failedWith(kalo_transfer(bridge, &tenBit, 1), KALO_TRANSFER_INVALID_REQUEST,
                     "kalo_transfer", "10-bit"));
    /* A flag the bridge cannot carry out (I2C_M_NO_RD_ACK) is refused, as the bus server does. */
    kalo_i2c_msg unknownFlag = {0x48, KALO_I2C_M_RD | 0x0800, 1, &byte};
    CHECK(failedWith(kalo_transfer(bridge, &unknownFlag, 1), KALO_TRANSFER_INVALID_REQUEST,
                     "kalo_transfer", "flags 0x800"));
    CHECK(failedWith(kalo_transfer(bridge, &tenBit, 0), KALO_RUNTIME_INVALID_ARGUMENT,
                     "kalo_transfer", "1 to 42"));
    kalo_i2c_msg many[43];
    for (int i = 0; i < 43; ++i) many[i] = (kalo_i2c_msg){0x48, KALO_I2C_M_RD, 1, &byte};
    CHECK(failedWith(kalo_transfer(bridge, many, 43), KALO_RUNTIME_INVALID_ARGUMENT,
                     "kalo_transfer", "not 43"));
    kalo_i2c_msg noBuffer = {0x48, KALO_I2C_M_RD, 2, NULL};
    CHECK(failedWith(kalo_transfer(bridge, &noBuffer, 1), KALO_RUNTIME_INVALID_ARGUMENT,
                     "kalo_transfer", "no buffer"));
    uint8_t room[33] = {3};
    kalo_i2c_msg badBlock = {0x48, KALO_I2C_M_RD | KALO_I2C_M_RECV_LEN, sizeof room, room};
    CHECK(failedWith(kalo_transfer(bridge, &badBlock, 1), KALO_RUNTIME_INVALID_ARGUMENT,
                     "kalo_transfer", "buf[0]"));
    CHECK(failedWith(kalo_smbus_read_word_data(bridge, 0x48, 0xAA, NULL),
                     KALO_RUNTIME_INVALID_ARGUMENT, "kalo_smbus_read_word_data", "null"));
    CHECK(failedWith(kalo_smbus_write_block_data(bridge, 0x50, 0x00, NULL, 3),
                     KALO_RUNTIME_INVALID_ARGUMENT, "kalo_smbus_write_block_data", "null"));
    uint8_t block[40];
    CHECK(kalo_smbus_read_i2c_block_data(bridge, 0x50, 0x00, 33, block) ==
          KALO_TRANSFER_INVALID_REQUEST);
}

/* The chips' calls, against the simulator's default population. */
static void testChips(kalo_bridge* bridge) {
    double celsius = -1000;
    CHECK(kalo_ds1631_temperature(bridge, 0x48, &celsius) == KALO_OK);
    CHECK(fabs(celsius - 25.0) < 0.5);
    CHECK(kalo_ds1631_set_thresholds(bridge, 0x48, 28.0, 26.5) == KALO_OK);
    double high = 0, low = 0;
    CHECK(kalo_ds1631_get_thresholds(bridge, 0x48, &high, &low) == KALO_OK);
    CHECK(high == 28.0 && low == 26.5);
    /* A pair with one bad value changes neither threshold. */
    CHECK(failedWith(kalo_ds1631_set_thresholds(bridge, 0x48, 30.0, NAN), KALO_RUNTIME_NOT_A_NUMBER,
                     "kalo_ds1631_set_thresholds", ""));
    CHECK(kalo_ds1631_get_thresholds(bridge, 0x48, &high, &low) == KALO_OK);
    CHECK(high == 28.0 && low == 26.5);
    uint8_t bits = 0;
    CHECK(kalo_ds1631_set_resolution(bridge, 0x48, 10) == KALO_OK);
    CHECK(kalo_ds1631_get_resolution(bridge, 0x48, &bits) == KALO_OK && bits == 10);
    CHECK(failedWith(kalo_ds1631_set_resolution(bridge, 0x48, 13),
                     KALO_ILLEGAL_CONVERSION_RESOLUTION, "kalo_ds1631_set_resolution", ""));
    CHECK(kalo_ds1631_set_resolution(bridge, 0x48, 12) == KALO_OK);
    CHECK(failedWith(kalo_ds1631_temperature(bridge, 0x20, &celsius), KALO_ILLEGAL_DEVICE_ADDRESS,
                     "kalo_ds1631_temperature", ""));
    CHECK(failedWith(kalo_ds1631_get_thresholds(bridge, 0x48, &high, NULL),
                     KALO_RUNTIME_INVALID_ARGUMENT, "kalo_ds1631_get_thresholds", "TL"));

    CHECK(kalo_ds1775_temperature(bridge, 0x49, &celsius) == KALO_OK);
    CHECK(celsius > -55.0 && celsius < 125.0);
    CHECK(kalo_ds1775_set_thresholds(bridge, 0x49, 80.0, 75.0) == KALO_OK);
    CHECK(kalo_ds1775_get_thresholds(bridge, 0x49, &high, &low) == KALO_OK);
    CHECK(high == 80.0 && low == 75.0);
    CHECK(failedWith(kalo_ds1775_set_thresholds(bridge, 0x49, 90.0, 200.0),
                     KALO_CHIP_VALUE_OUT_OF_RANGE, "kalo_ds1775_set_thresholds", "range"));
    CHECK(kalo_ds1775_get_thresholds(bridge, 0x49, &high, &low) == KALO_OK);
    CHECK(high == 80.0 && low == 75.0);
    CHECK(kalo_ds1775_get_resolution(bridge, 0x49, &bits) == KALO_OK && bits >= 9 && bits <= 12);

    int16_t code = 0;
    double volts = NAN;
    CHECK(kalo_ads1100_set_configuration(bridge, 0x4A, 2, 16, 0) == KALO_OK);
    uint8_t gain = 0, rate = 0;
    int32_t single = -1;
    CHECK(kalo_ads1100_get_configuration(bridge, 0x4A, &gain, &rate, &single) == KALO_OK);
    CHECK(gain == 2 && rate == 16 && single == 0);
    CHECK(kalo_ads1100_read(bridge, 0x4A, 5.0, &code, &volts) == KALO_OK);
    CHECK(volts >= -5.0 && volts <= 5.0); /* false for a NaN too */
    CHECK(kalo_ads1100_read(bridge, 0x4A, 5.0, &code, NULL) == KALO_OK);
    /* Volts for a supply the chip does not take are refused, not computed. */
    CHECK(failedWith(kalo_ads1100_read(bridge, 0x4A, NAN, &code, &volts), KALO_RUNTIME_NOT_A_NUMBER,
                     "kalo_ads1100_read", "not a number"));
    CHECK(failedWith(kalo_ads1100_read(bridge, 0x4A, -5.0, &code, &volts),
                     KALO_CHIP_VALUE_OUT_OF_RANGE, "kalo_ads1100_read", "2.7 to 5.5"));
    CHECK(failedWith(kalo_ads1100_read(bridge, 0x4A, 6.0, &code, &volts),
                     KALO_CHIP_VALUE_OUT_OF_RANGE, "kalo_ads1100_read", "2.7 to 5.5"));
    CHECK(failedWith(kalo_ads1100_set_configuration(bridge, 0x4A, 3, 16, 0), KALO_ILLEGAL_GAIN,
                     "kalo_ads1100_set_configuration", ""));
    CHECK(failedWith(kalo_ads1100_set_configuration(bridge, 0x4A, 1, 15, 0),
                     KALO_ILLEGAL_SAMPLE_RATE, "kalo_ads1100_set_configuration", ""));

    /* Port 0 inputs, port 1 outputs: the output latches read back on port 1's pins. */
    uint16_t inputs = 0, pins = 0;
    CHECK(kalo_mcp23016_set_directions(bridge, 0x20, 0x00FF) == KALO_OK);
    CHECK(kalo_mcp23016_get_directions(bridge, 0x20, &inputs) == KALO_OK && inputs == 0x00FF);
    CHECK(kalo_mcp23016_write_outputs(bridge, 0x20, 0xA500) == KALO_OK);
    CHECK(kalo_mcp23016_read_pins(bridge, 0x20, &pins) == KALO_OK && (pins >> 8) == 0xA5);

    /* A latch bit 0 drives its pin low. */
    uint8_t levels = 0xAA;
    CHECK(kalo_pcf8574a_write_port(bridge, 0x38, 0x0F) == KALO_OK);
    CHECK(kalo_pcf8574a_read_port(bridge, 0x38, &levels) == KALO_OK && (levels & 0xF0) == 0);

    uint8_t value = 0;
    CHECK(kalo_eeprom_write_byte(bridge, 0x50, 0x03, 0x77) == KALO_OK);
    CHECK(kalo_eeprom_read_byte(bridge, 0x50, 0x03, &value) == KALO_OK && value == 0x77);
    CHECK(kalo_eeprom_read_byte(bridge, 0x50, 0x10, &value) != KALO_OK);
    CHECK(strcmp(kalo_last_error_source(), "kalo_eeprom_read_byte") == 0);
}

/* Any chip by TYPE@ADDR, in JSON: a reading whole or not at all, a change checked first. */
static void testChipsInJson(kalo_bridge* bridge) {
    char reading[4096];
    CHECK(kalo_chip_change_json(bridge, "mcp23016@0x20", "{\"port\": \"0x5AA5\"}") == KALO_OK);
    CHECK(kalo_chip_read_json(bridge, "mcp23016@0x20", reading, sizeof reading) == KALO_OK);
    CHECK(strstr(reading, "\"outputs\":{\"unit\":\"\",\"value\":23205.0}") != NULL);
    char small[8];
    CHECK(failedWith(kalo_chip_read_json(bridge, "mcp23016@0x20", small, sizeof small),
                     KALO_RUNTIME_INVALID_ARGUMENT, "kalo_chip_read_json", "bytes; the buffer"));
    CHECK(failedWith(
        kalo_chip_change_json(bridge, "ds1631@0x48", "{\"limit\": \"th\", \"value\": 126}"),
        KALO_CHIP_VALUE_OUT_OF_RANGE, "kalo_chip_change_json", "outside"));
    CHECK(failedWith(kalo_chip_change_json(bridge, "ds1631@010", "{\"command\": \"start\"}"),
                     KALO_CHIP_VALUE_OUT_OF_RANGE, "kalo_chip_change_json", "leading 0"));
}

/* Handles the library did not hand out, or took back, are refused without being followed. */
static void testHandles(void) {
    uint16_t word;
    CHECK(failedWith(kalo_smbus_read_word_data(NULL, 0x48, 0xAA, &word), KALO_SERIAL_PORT_NOT_OPEN,
                     "kalo_smbus_read_word_data", "null"));
    int local = 0;
    kalo_bridge* foreign = (kalo_bridge*)&local;
    CHECK(failedWith(kalo_smbus_read_word_data(foreign, 0x48, 0xAA, &word),
                     KALO_SERIAL_PORT_NOT_OPEN, "kalo_smbus_read_word_data", "not one"));
    CHECK(kalo_transfer(foreign, NULL, 1) == KALO_SERIAL_PORT_NOT_OPEN);
    kalo_bridge_close(foreign); /* ignored */
    kalo_bridge_close(NULL);

    kalo_bridge* bridge = (kalo_bridge*)&local;
    CHECK(failedWith(kalo_bridge_open(NULL, &bridge), KALO_RUNTIME_INVALID_ARGUMENT,
                     "kalo_bridge_open", "device"));
    CHECK(bridge == NULL);
    CHECK(failedWith(kalo_bridge_open("x", NULL), KALO_RUNTIME_INVALID_ARGUMENT, "kalo_bridge_open",
                     "handle"));
    bridge = (kalo_bridge*)&local;
#if defined(_WIN32)
    const char* absent = "COM199";
#else
    const char* absent = "/nonexistent/kalo-bridge";
#endif
    int32_t result = kalo_bridge_open(absent, &bridge);
    CHECK(result == KALO_SERIAL_CANNOT_OPEN && bridge == NULL);
    CHECK(strstr(kalo_last_error_message(), absent) != NULL);
    CHECK(strcmp(kalo_last_error_source(), "kalo_bridge_open") == 0);
    /* Closing after a failure keeps the failure for the report. */
    kalo_bridge_close(NULL);
    CHECK(kalo_last_error_number() == KALO_SERIAL_CANNOT_OPEN);
}

/* The copy for callers without C strings: the whole length returned, the text cut short at a
 * whole character, always terminated. */
static void testMessageCopy(void) {
    uint16_t word;
    (void)kalo_smbus_read_word_data(NULL, 0x48, 0xAA, &word);
    const size_t length = strlen(kalo_last_error_message());
    char buffer[200];
    CHECK(kalo_last_error_message_copy(buffer, sizeof buffer) == length);
    CHECK(strcmp(buffer, kalo_last_error_message()) == 0);
    char small[6] = "#####";
    CHECK(kalo_last_error_message_copy(small, sizeof small) == length);
    CHECK(strlen(small) == 5 && strncmp(small, kalo_last_error_message(), 5) == 0);
    CHECK(kalo_last_error_message_copy(NULL, 0) == length);
    CHECK(kalo_last_error_message_copy(small, 0) == length);
    CHECK(strcmp(kalo_error_description(KALO_SERIAL_COMMUNICATION_TIMEOUT),
                 "Serial communication timeout") == 0);
    CHECK(kalo_error_description(12345)[0] == '\0');
    CHECK(strlen(kalo_version()) >= 5);
}

/* Each thread has its own last error: a failure on one thread does not show on another. */
static int32_t otherThreadNumber = 1;
#if defined(_WIN32)
static DWORD WINAPI otherThread(LPVOID unused) {
    (void)unused;
#else
static void* otherThread(void* unused) {
    (void)unused;
#endif
    otherThreadNumber = kalo_last_error_number();
    uint16_t word;
    (void)kalo_smbus_read_word_data(NULL, 0, 0, &word);
    return 0;
}

static void testThreads(void) {
    uint16_t word;
    (void)kalo_transfer(NULL, NULL, 1);
    CHECK(kalo_last_error_number() == KALO_SERIAL_PORT_NOT_OPEN);
#if defined(_WIN32)
    HANDLE thread = CreateThread(NULL, 0, otherThread, NULL, 0, NULL);
    CHECK(thread != NULL);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, otherThread, NULL) == 0);
    pthread_join(thread, NULL);
#endif
    CHECK(otherThreadNumber == 0);
    CHECK(strcmp(kalo_last_error_source(), "kalo_transfer") == 0);
    (void)word;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    kalo_bridge* bridge = NULL;
    if (kalo_bridge_open(argv[1], &bridge) != KALO_OK) {
        fprintf(stderr, "%s: %s\n", kalo_last_error_source(), kalo_last_error_message());
        return 1;
    }
    testTransfers(bridge);
    testBusErrors(bridge);
    testChips(bridge);
    testChipsInJson(bridge);
    kalo_bridge_close(bridge);
    uint16_t word;
    CHECK(failedWith(kalo_smbus_read_word_data(bridge, 0x48, 0xAA, &word),
                     KALO_SERIAL_PORT_NOT_OPEN, "kalo_smbus_read_word_data", "closed"));
    kalo_bridge_close(bridge); /* twice: ignored */
    testHandles();
    testMessageCopy();
    testThreads();
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
