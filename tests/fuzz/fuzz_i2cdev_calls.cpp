// i2c-dev calls from a program with arbitrary arguments, through the preload library's decoding
// of them (pointers good, null, into a page of no access, a read-only one or across the end of a
// mapping) and the bus server's handling of the request it makes, with arbitrary bus results;
// and arbitrary request bodies straight to the server. Nothing crashes; a request the preload
// library builds is never malformed to the server; a reply the server sends always decodes, and
// always has the shape the preload library expects; a bad argument pointer is EFAULT.

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CallArguments.h"
#include "FuzzCommon.h"
#include "RequestHandler.h"
#include "kalo/Error.h"
#include "protocol/Protocol.h"

namespace {

namespace protocol = kalo::busserver::protocol;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Reads get bytes of the input; some transactions fail as a chip or the link would.
class FuzzedBus final : public kalo::I2cBus {
  public:
    explicit FuzzedBus(kalo::test::MemoryFeed& feed) : feed_(feed) {}
    void transfer(std::span<kalo::I2cMessage> messages) override {
        std::uint8_t outcome = feed_.next();
        if (outcome >= 0xF0)
            throw kalo::Error(outcome & 1 ? std::int32_t{kalo::TRANSFER_ADDRESS_NACK}
                                          : std::int32_t{kalo::SERIAL_COMMUNICATION_TIMEOUT},
                              "FuzzedBus", "refused");
        for (auto& m : messages) {
            if (!m.isRead()) continue;
            if (m.flags & kalo::I2cMessage::ReceiveLength) {
                std::size_t count = feed_.next() % 34;
                if (count == 0 || count > kalo::kSmbusBlockMax)
                    throw kalo::Error(kalo::TRANSFER_BAD_BLOCK_LENGTH, "FuzzedBus", "count");
                std::size_t length = 1 + count + m.trailingBytes;
                if (length > m.data.size()) fault("a block read's buffer is too short");
                m.data[0] = static_cast<std::uint8_t>(count);
                for (std::size_t i = 1; i < length; ++i) m.data[i] = feed_.next();
                m.data = m.data.first(length);
            } else {
                for (auto& b : m.data) b = feed_.next();
            }
        }
    }

  private:
    kalo::test::MemoryFeed& feed_;
};

// Memory the program's pointers may point into: a read-only page, and the page after it, which
// nothing may read or write. That page stays mapped, with no access: unmapped, it would be a
// hole the next mapping of the process (the allocator's, the sanitizer's) may take, after which
// a copy "into the unmapped page" succeeds and writes into someone else's memory.
struct Pages {
    std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint8_t* readOnly = nullptr;
    std::uint8_t* noAccess = nullptr;
    Pages() {
        void* at =
            ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) fault("mmap");
        readOnly = static_cast<std::uint8_t*>(at);
        std::memset(readOnly, 0x20, size);
        noAccess = readOnly + size;
        if (::mprotect(noAccess, size, PROT_NONE) != 0 ||
            ::mprotect(readOnly, size, PROT_READ) != 0)
            fault("mprotect");
    }
};

const Pages& pages() {
    static Pages p;
    return p;
}

// A pointer of the kind the input chooses (good ones, most often, point into `good`), and how
// many bytes at it the program may read and write.
struct Pointer {
    void* at;
    std::size_t readable, writable;
};

Pointer pointer(std::uint8_t kind, void* good) {
    constexpr std::size_t kAll = SIZE_MAX;
    switch (kind % 16) {
        case 0:
            return {nullptr, 0, 0};
        case 1:
            return {pages().noAccess, 0, 0};
        case 2:
            return {pages().readOnly, pages().size, 0};
        case 3:
            return {pages().noAccess - 1, 1, 0};  // the read-only page's last byte
        default:
            return {good, kAll, kAll};
    }
}

struct Run {
    kalo::test::MemoryFeed& feed;
    kalo::busserver::RequestHandler& handler;
    kalo::busserver::ClientSettings settings;

    // The server's reply to a frame; it always decodes.
    protocol::Reply serve(const std::vector<std::uint8_t>& frame) {
        auto body = std::span(frame).subspan(protocol::kFrameHeaderLength);
        auto reply = handler.handle(body, settings);
        if (reply.size() < protocol::kFrameHeaderLength) fault("a reply without its header");
        std::span<const std::uint8_t> replyBody(reply.data() + protocol::kFrameHeaderLength,
                                                reply.size() - protocol::kFrameHeaderLength);
        if (protocol::bodyLength(std::span<const std::uint8_t, 4>(reply.data(), 4)) !=
            replyBody.size())
            fault("a reply whose length is not its body's");
        auto decoded = protocol::decodeReply(replyBody);
        if (!decoded) fault("a reply that does not decode");
        return *decoded;
    }

    // A request the preload library built: the server never calls it malformed.
    protocol::Reply serveBuilt(const std::vector<std::uint8_t>& frame) {
        auto reply = serve(frame);
        if (reply.description == "Malformed request")
            fault("the server finds a request of the preload library malformed");
        return reply;
    }

    void rdwr() {
        std::size_t count = feed.next() % 45;
        std::vector<i2c_msg> messages(count);
        std::vector<std::vector<std::uint8_t>> buffers(count);
        for (std::size_t i = 0; i < count; ++i) {
            i2c_msg& m = messages[i];
            m.addr = feed.next() & 0x7F;
            std::uint8_t shape = feed.next();
            m.flags = static_cast<std::uint16_t>(
                ((shape & 1) ? I2C_M_RD : 0) | ((shape & 2) ? I2C_M_RECV_LEN : 0) |
                ((shape & 4) ? I2C_M_IGNORE_NAK : 0) | ((shape & 8) ? I2C_M_NOSTART : 0) |
                ((shape & 0x10) ? I2C_M_TEN : 0));
            m.len = (shape & 0x20) ? static_cast<std::uint16_t>(feed.next() << 8 | feed.next())
                                   : feed.next() % 64;
            buffers[i].resize(m.len <= 9000 ? m.len : 0);
            for (auto& b : buffers[i]) b = feed.next();
            m.buf = static_cast<std::uint8_t*>(pointer(feed.next(), buffers[i].data()).at);
            if (m.buf == buffers[i].data() && buffers[i].size() < m.len) m.buf = nullptr;
        }
        i2c_rdwr_ioctl_data data{static_cast<i2c_msg*>(pointer(feed.next(), messages.data()).at),
                                 static_cast<std::uint32_t>(count)};
        Pointer argument = pointer(feed.next(), &data);

        kalo::preload::RdwrCall call;
        int error = kalo::preload::takeRdwr(reinterpret_cast<unsigned long>(argument.at), call);
        if (argument.readable < sizeof data && error != EFAULT)
            fault("I2C_RDWR with an unreadable argument is not EFAULT");
        if (error != 0) return;
        auto reply = serveBuilt(call.frame);
        if (reply.ok() && kalo::preload::giveRdwr(call, reply.payload) != 0)
            fault("an I2C_RDWR reply not of its request's shape");
    }

    void smbus() {
        i2c_smbus_data data{};
        for (auto& b : data.block) b = feed.next();
        i2c_smbus_ioctl_data args{static_cast<std::uint8_t>(feed.next() % 3), feed.next(),
                                  static_cast<std::uint32_t>(feed.next() % 10),
                                  static_cast<i2c_smbus_data*>(pointer(feed.next(), &data).at)};
        Pointer argument = pointer(feed.next(), &args);
        kalo::preload::SmbusCall call;
        int error = kalo::preload::takeSmbus(reinterpret_cast<unsigned long>(argument.at), call);
        if (argument.readable < sizeof args && error != EFAULT)
            fault("I2C_SMBUS with an unreadable argument is not EFAULT");
        if (error != 0) return;
        auto reply = serveBuilt(call.frame);
        if (reply.ok() && kalo::preload::giveSmbus(call, reply.payload) != 0)
            fault("an I2C_SMBUS reply not of its request's shape");
    }

    void readOrWrite() {
        std::vector<std::uint8_t> buffer(feed.next() % 64);
        for (auto& b : buffer) b = feed.next();
        Pointer at = pointer(feed.next(), buffer.data());
        std::size_t count = buffer.size();
        std::vector<std::uint8_t> frame;
        if (feed.next() & 1) {
            int error = kalo::preload::takeRead(at.at, count, frame);
            if ((count > at.writable) != (error == EFAULT))
                fault("read(): EFAULT exactly for memory it cannot write");
            if (error != 0) return;
            auto reply = serveBuilt(frame);
            std::size_t got = 0;
            if (reply.ok() &&
                (kalo::preload::giveRead(at.at, count, reply.payload, got) != 0 || got != count))
                fault("a read() reply not of its request's shape");
        } else {
            int error = kalo::preload::takeWrite(at.at, count, frame);
            if ((count > at.readable) != (error == EFAULT))
                fault("write(): EFAULT exactly for memory it cannot read");
            if (error == 0) serveBuilt(frame);
        }
    }

    void functions() {
        unsigned long value = 0;
        Pointer at = pointer(feed.next(), &value);
        int error =
            kalo::preload::giveFunctions(reinterpret_cast<unsigned long>(at.at), 0x0EFF0009);
        if ((sizeof value > at.writable) != (error == EFAULT))
            fault("I2C_FUNCS: EFAULT exactly for memory it cannot write");
    }

    // Any body as a frame of its own: a reply that decodes, whatever it holds.
    void rawFrame() {
        protocol::Writer w;
        std::size_t length = feed.next();
        for (std::size_t i = 0; i < length; ++i) w.u8(feed.next());
        serve(w.frame());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalo::test::MemoryFeed feed;
    feed.data = data;
    feed.size = size;
    FuzzedBus bus(feed);
    kalo::busserver::RequestHandler handler(bus, [](std::string_view) { return nullptr; });
    Run run{feed, handler, {}};
    while (!feed.empty()) {
        switch (feed.next() % 5) {
            case 0:
                run.rdwr();
                break;
            case 1:
                run.smbus();
                break;
            case 2:
                run.readOrWrite();
                break;
            case 3:
                run.functions();
                break;
            default:
                run.rawFrame();
                break;
        }
    }
    return 0;
}
