// `kalo eeprom`: the 24xx00 serial EEPROM at its bench address, or with --chip TYPE@ADDR any chip
// whose type declares memory (a 24C32 behind its two-byte word address), through the chip layer's
// one path: its size is what its type declares.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/PosixOnWindows.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chips/Chips.h"

namespace kalo::tool {

namespace {

const kalo::chips::ChipType& eepromType() {
    return chipType("24xx00");
}

using Contents = std::vector<std::uint8_t>;

struct Options {
    std::string chip;  // TYPE@ADDR; empty: the bench's 24xx00
    // The address of a byte inside the chip, 0 to 15, not the chip's address on the bus as in the
    // other chip commands.
    std::string address;
    std::string count = "1";
    std::vector<std::string> bytes;
    // For load and verify, "-" stands for standard input.
    std::string file;
};

// The chip whose memory the command works on: --chip, else the 24xx00 at its bench address.
struct Memory {
    const kalo::chips::ChipType* type;
    std::uint8_t address;
    int size() const { return type->memory.size; }
};

Memory memoryOf(const Options& options) {
    if (options.chip.empty()) return {&eepromType(), benchAddress(eepromType())};
    kalo::chips::ChipAt at;
    try {
        at = kalo::chips::parseChipAt(options.chip);
    } catch (const kalo::Error& e) {
        throw UsageError("--chip: " + e.description());
    }
    if (at.type->memory.size == 0)
        throw UsageError("--chip: the " + std::string(kalo::chips::chipLabel(*at.type)) +
                         " holds no memory");
    return {at.type, at.address};
}

// An address of the memory as wide as its last one: 0x0F of 16 bytes, 0x0FFF of 4 KiB.
std::string addressText(std::size_t at, const Memory& memory) {
    if (memory.size() <= 0x100) return hexByte(static_cast<std::uint8_t>(at));
    char text[16];
    std::snprintf(text, sizeof text, "0x%04zX", at);
    return text;
}

// The memory's chip, through the chip layer.
struct Chip : ChipOnBridge {
    Chip(Context& context, const Memory& memory)
        : ChipOnBridge(context, memory.address, *memory.type) {
        context.target = {std::string(kalo::chips::chipLabel(*memory.type)) + " EEPROM", address};
    }
    void write(std::uint16_t offset, std::uint8_t value) {
        change(kalo::chips::Change::memory(offset, {value}));
    }
};

std::uint16_t parseWordAddress(const std::string& text, const Memory& memory) {
    long long a = parseInteger(text, "address");
    if (a < 0 || a >= memory.size())
        throw UsageError("address: 0 to " + std::to_string(memory.size() - 1) + " (" +
                         addressText(memory.size() - 1, memory) + "); the chip has " +
                         std::to_string(memory.size()) + " bytes");
    return static_cast<std::uint16_t>(a);
}

Contents readAll(Chip& chip) {
    return chip.read().contents;
}

json bytesJson(const Contents& contents) {
    json list = json::array();
    for (auto b : contents) list.push_back(hexByte(b));
    return list;
}

// As i2cdump shows bytes: sixteen a row, each row after its offset and before its characters
// (offsets of three digits past 256 bytes).
void printDump(Output& out, const Contents& c) {
    const int offsetDigits = c.size() > 0x100 ? 3 : 2;
    out.text() << std::string(static_cast<std::size_t>(offsetDigits) - 2, ' ')
               << "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    char cell[24];
    for (std::size_t row = 0; row < c.size(); row += 16) {
        std::snprintf(cell, sizeof cell, "%0*zx:", offsetDigits, row);
        out.text() << cell;
        const std::size_t end = std::min(c.size(), row + 16);
        for (std::size_t i = row; i < end; ++i) {
            std::snprintf(cell, sizeof cell, " %02x", c[i]);
            out.text() << cell;
        }
        out.text() << "    ";
        for (std::size_t i = row; i < end; ++i)
            out.text() << (c[i] >= 0x20 && c[i] < 0x7F ? static_cast<char>(c[i]) : '.');
        out.text() << '\n';
    }
}

// Wording for error messages. Symbolic links have no case because the callers use stat and fstat,
// which report on the file a link leads to.
std::string fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Uses errno as it is at the call, so nothing that may change errno should come between the
// failing system call and this.
std::string osReason(const std::string& doing, const std::string& path) {
    return "cannot " + doing + " " + path + ": " + std::strerror(errno);
}

// Up to 16 bytes, loaded from address 0: from a regular file, or standard input for "-". At most
// one byte past the chip's size is read, whatever the file holds; a FIFO, device or directory is
// refused before anything is read from it (it could block, or never end).
std::vector<std::uint8_t> readFile(const std::string& path, int size) {
    int fd = STDIN_FILENO;
    const bool standardInput = path == "-";
    if (!standardInput) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) throw ToolError(osReason("read", path));
        if (!S_ISREG(info.st_mode))
            throw ToolError("cannot read " + path + ": " + fileKind(info.st_mode) +
                            ", not a file (use - for standard input)");
        // Non-blocking, in case the path was swapped for a FIFO since: checked again below.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw ToolError(osReason("read", path));
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            throw ToolError("cannot read " + path + ": " + fileKind(info.st_mode));
        }
    }
    const std::string name = standardInput ? "standard input" : path;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    int error = 0;
    while (filled < data.size()) {
        ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (!standardInput) ::close(fd);
    if (error != 0) throw ToolError("cannot read " + name + ": " + std::strerror(error));
    if (filled > static_cast<std::size_t>(size))
        throw ToolError(name + " holds more than " + std::to_string(size) +
                        " bytes; the EEPROM has " + std::to_string(size));
    if (filled == 0) throw ToolError(name + " is empty");
    data.resize(filled);
    return data;
}

// The 16 bytes to `path`, through a new file renamed over it: a failed write leaves what was
// there. Only a regular file (or a new one) is written.
void writeFile(const std::string& path, const Contents& contents) {
    struct stat info {};
    // A failing stat is let through, as the file may not exist yet; other trouble with the path
    // shows up when the temporary file is created.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw ToolError("cannot write " + path + ": " + fileKind(info.st_mode) + ", not a file");
    // Placed beside the target because rename() works only within one file system; the process id
    // keeps concurrent runs from sharing a name.
    const std::string temporary = path + ".kalo-" + std::to_string(::getpid());
    // O_EXCL refuses a name that already exists. The throw that follows skips the unlink at the
    // end, so a file this call did not create is not removed.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw ToolError(osReason("write", path));
    std::size_t done = 0;
    int error = 0;
    while (done < contents.size() && error == 0) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    // close() can report a write error that was held back, so its result counts too; an earlier
    // error is kept in preference.
    if (::close(fd) != 0 && error == 0) error = errno;
    // The target is touched only here, once all bytes are written and the file is closed, and
    // rename() replaces it in one step.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw ToolError("cannot write " + path + ": " + std::strerror(error));
    }
}

void readBytes(Context& context, const Options& options) {
    const Memory memory = memoryOf(options);
    auto first = parseWordAddress(options.address, memory);
    long long count = parseInteger(options.count, "count");
    if (count < 1 || first + count > memory.size())
        throw UsageError(memory.size() - first == 1
                             ? "count: " + addressText(first, memory) +
                                   " is the last byte; 1 is all there is"
                             : "count: 1 to " + std::to_string(memory.size() - first) +
                                   " bytes from " + addressText(first, memory));
    Chip chip(context, memory);
    const auto contents = readAll(chip);
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        const std::size_t a = first + static_cast<std::size_t>(i);
        auto v = contents.at(a);
        context.out.text() << addressText(a, memory) << ": " << hexByte(v) << '\n';
        list.push_back(
            {{"address", addressText(a, memory)}, {"value", hexByte(v)}, {"value_number", v}});
    }
    context.out.result()["bytes"] = list;
}

void writeBytes(Context& context, const Options& options) {
    const Memory memory = memoryOf(options);
    auto first = parseWordAddress(options.address, memory);
    std::vector<std::uint8_t> values;
    for (const auto& b : options.bytes) values.push_back(parseByte(b, "byte"));
    if (first + values.size() > static_cast<std::size_t>(memory.size()))
        throw UsageError(std::to_string(values.size()) + " bytes from " +
                         addressText(first, memory) + " run past the end (" +
                         addressText(memory.size() - 1, memory) + ")");
    Chip chip(context, memory);
    for (std::size_t i = 0; i < values.size(); ++i)
        chip.write(static_cast<std::uint16_t>(first + i), values[i]);
    // Read back once, all written.
    const auto contents = readAll(chip);
    json list = json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t a = first + i;
        const auto back = contents.at(a);
        context.out.text() << addressText(a, memory) << ": " << hexByte(back) << '\n';
        list.push_back({{"address", addressText(a, memory)}, {"value", hexByte(back)}});
        if (back != values[i])
            throw ToolError("byte " + addressText(a, memory) + " reads " + hexByte(back) +
                            " after writing " + hexByte(values[i]));
    }
    context.out.result()["bytes"] = list;
}

void dump(Context& context, const Options& options) {
    Chip chip(context, memoryOf(options));
    auto contents = readAll(chip);
    printDump(context.out, contents);
    context.out.result()["contents"] = bytesJson(contents);
}

void save(Context& context, const Options& options) {
    Chip chip(context, memoryOf(options));
    auto contents = readAll(chip);
    writeFile(options.file, contents);
    printDump(context.out, contents);
    context.out.text() << "saved " << contents.size() << " bytes to " << options.file << '\n';
    context.out.result()["file"] = options.file;
    context.out.result()["contents"] = bytesJson(contents);
}

// Differences between the file and the chip; each one printed.
json compare(Context& context, const Memory& memory, const std::vector<std::uint8_t>& data,
             const Contents& contents) {
    json differences = json::array();
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == contents[i]) continue;
        const std::string a = addressText(i, memory);
        context.out.text() << "  " << a << ": chip " << hexByte(contents[i]) << ", file "
                           << hexByte(data[i]) << '\n';
        differences.push_back(
            {{"address", a}, {"chip", hexByte(contents[i])}, {"file", hexByte(data[i])}});
    }
    return differences;
}

void verify(Context& context, const Options& options) {
    const Memory memory = memoryOf(options);
    auto data = readFile(options.file, memory.size());
    Chip chip(context, memory);
    auto contents = readAll(chip);
    auto differences = compare(context, memory, data, contents);
    context.out.result()["file"] = options.file;
    context.out.result()["compared"] = data.size();
    context.out.result()["differences"] = differences;
    if (!differences.empty())
        throw ToolError(std::to_string(differences.size()) + " of " + std::to_string(data.size()) +
                        " bytes differ from " + options.file);
    context.out.text() << data.size() << " bytes match " << options.file << '\n';
}

// Writes the bytes that differ (an EEPROM wears with every write), then verifies them all.
void load(Context& context, const Options& options) {
    const Memory memory = memoryOf(options);
    auto data = readFile(options.file, memory.size());
    Chip chip(context, memory);
    auto before = readAll(chip);
    // Each byte is in the result as soon as it is written: a load that stops midway says which
    // bytes changed.
    int written = 0;
    json writtenBytes = json::array();
    context.out.result()["file"] = options.file;
    context.out.result()["written"] = 0;
    context.out.result()["written_bytes"] = writtenBytes;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (before[i] == data[i]) continue;
        const std::string a = addressText(i, memory);
        try {
            chip.write(static_cast<std::uint16_t>(i), data[i]);
        } catch (const kalo::Error&) {
            std::string list;
            for (const auto& b : writtenBytes) list += " " + b["address"].get<std::string>();
            context.out.text() << "load stopped at " << a << ": " << written
                               << " byte(s) written before it"
                               << (written > 0 ? " (" + list.substr(1) + ")" : "")
                               << ", the rest not written\n";
            context.out.result()["stopped_at"] = a;
            throw;
        }
        ++written;
        writtenBytes.push_back({{"address", a}, {"value", hexByte(data[i])}});
        context.out.result()["written"] = written;
        context.out.result()["written_bytes"] = writtenBytes;
    }
    auto after = readAll(chip);
    printDump(context.out, after);
    context.out.text() << "wrote " << written << " byte(s); " << data.size() - written
                       << " already held the file's value\n";
    context.out.result()["contents"] = bytesJson(after);
    auto differences = compare(context, memory, data, after);
    context.out.result()["differences"] = differences;
    if (!differences.empty())
        throw ToolError("verify after load: " + std::to_string(differences.size()) +
                        " byte(s) differ");
}

RegisterCommand registration(CommandGroup::Chips, 60, "eeprom", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    const int size = eepromType().memory.size;
    const std::string bytes = std::to_string(size);
    const std::string cells = "0.." + std::to_string(size - 1);
    auto* cmd = app.add_subcommand("eeprom", std::string(kalo::chips::chipLabel(eepromType())) +
                                                 " " + bytes + "-byte serial EEPROM at " +
                                                 hexByte(benchAddress(eepromType())) +
                                                 ", or any chip with memory (--chip)");
    cmd->add_option("--chip", options->chip,
                    "TYPE@ADDR of a chip whose type holds memory (e.g. 24c32@0x50), in place "
                    "of the bench's " +
                        std::string(kalo::chips::chipLabel(eepromType())))
        ->type_name("TYPE@ADDR");
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, cmd, options] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { dump(c, *options); };
    });
    addAction(*cmd, action, "dump", "Show all " + bytes + " bytes (the default)",
              [options](Context& c) { dump(c, *options); });
    auto* read = addAction(*cmd, action, "read", "Read bytes: `read 0x04 [COUNT]`",
                           [options](Context& c) { readBytes(c, *options); });
    read->add_option("address", options->address, cells)->required();
    read->add_option("count", options->count, "How many bytes (1)");
    auto* write =
        addAction(*cmd, action, "write", "Write bytes from an address: `write 0x04 0xDE 0xAD`",
                  [options](Context& c) { writeBytes(c, *options); });
    write->add_option("address", options->address, cells)->required();
    write->add_option("bytes", options->bytes, "The bytes")->required();
    addAction(*cmd, action, "save",
              "Save the " + bytes + " bytes to a file (replaced only once all is written)",
              [options](Context& c) { save(c, *options); })
        ->add_option("file", options->file, "The file")
        ->required();
    addAction(*cmd, action, "load",
              "Write a file of up to " + bytes +
                  " bytes (- for standard input) from address 0, only the bytes that differ, "
                  "then verify",
              [options](Context& c) { load(c, *options); })
        ->add_option("file", options->file, "The file")
        ->required();
    addAction(*cmd, action, "verify",
              "Compare the chip with a file (- for standard input); exit 1 when they differ",
              [options](Context& c) { verify(c, *options); })
        ->add_option("file", options->file, "The file")
        ->required();
});

}  // namespace

}  // namespace kalo::tool
