#include "kalo_sim/RegisterChipModel.h"

#include <stdexcept>

namespace kalo::sim {

namespace {

// SMBus's packet error code, one byte further: CRC-8, x^8 + x^2 + x + 1, initial 0.
std::uint8_t crc8(std::uint8_t crc, std::uint8_t byte) {
    // Starting from 0, byte 0x01 shifts up to 0x80 in seven rounds, and the eighth shifts that bit
    // out and leaves 0x07.
    crc = static_cast<std::uint8_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    return crc;
}

// The cast wraps 0xFF to 0x00, which keeps each index within the 256 registers.
std::uint8_t next(std::uint8_t address) {
    return static_cast<std::uint8_t>(address + 1);
}

}  // namespace

RegisterChipModel::RegisterChipModel() = default;

std::uint8_t RegisterChipModel::reg(std::uint8_t address) const {
    auto guard = lock();
    return registers_[address];
}

void RegisterChipModel::setReg(std::uint8_t address, std::uint8_t value) {
    auto guard = lock();
    registers_[address] = value;
}

std::uint16_t RegisterChipModel::word(std::uint8_t address) const {
    auto guard = lock();
    // Low byte first: 0x34 here and 0x12 in the next register make 0x1234.
    return static_cast<std::uint16_t>(registers_[address] | (registers_[next(address)] << 8));
}

void RegisterChipModel::setWord(std::uint8_t address, std::uint16_t value) {
    auto guard = lock();
    registers_[address] = static_cast<std::uint8_t>(value & 0xFF);
    registers_[next(address)] = static_cast<std::uint8_t>(value >> 8);
}

std::array<std::uint8_t, 256> RegisterChipModel::registers() const {
    auto guard = lock();
    return registers_;
}

void RegisterChipModel::setRegisters(const std::array<std::uint8_t, 256>& values) {
    auto guard = lock();
    registers_ = values;
}

// Runs past 0xFF on to 0x00, so more than 256 bytes overwrite the first ones.
void RegisterChipModel::setBytes(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    auto guard = lock();
    for (auto byte : bytes) {
        registers_[address] = byte;
        address = next(address);
    }
}

std::uint8_t RegisterChipModel::pointer() const {
    auto guard = lock();
    return pointer_;
}

void RegisterChipModel::useWords(WordOrder order) {
    auto guard = lock();
    wordOrder_ = order;
    wordBytes_ = {};
    half_ = 0;
}

bool RegisterChipModel::words() const {
    auto guard = lock();
    return wordOrder_.has_value();
}

std::uint16_t RegisterChipModel::wordRegister(std::uint8_t address) const {
    auto guard = lock();
    const auto& w = wordBytes_[address];
    return wordOrder_ == WordOrder::BigEndian ? static_cast<std::uint16_t>(w[0] << 8 | w[1])
                                              : static_cast<std::uint16_t>(w[1] << 8 | w[0]);
}

void RegisterChipModel::setWordRegister(std::uint8_t address, std::uint16_t value) {
    auto guard = lock();
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    wordBytes_[address] =
        wordOrder_ == WordOrder::BigEndian ? std::array{high, low} : std::array{low, high};
}

void RegisterChipModel::setFailing(std::uint8_t address, bool failing) {
    auto guard = lock();
    failing_[address] = failing;
}

bool RegisterChipModel::failing(std::uint8_t address) const {
    auto guard = lock();
    return failing_[address];
}

void RegisterChipModel::setBlock(std::uint8_t command, std::vector<std::uint8_t> bytes) {
    if (bytes.size() > 255) throw std::invalid_argument("a block's count is one byte: 0..255");
    auto guard = lock();
    blocks_[command] = std::move(bytes);
}

std::vector<std::uint8_t> RegisterChipModel::block(std::uint8_t command) const {
    auto guard = lock();
    auto found = blocks_.find(command);
    if (found == blocks_.end()) throw std::out_of_range("no block register at that command");
    return found->second;
}

// An empty hook removes the call; the command then acts as a plain register again.
void RegisterChipModel::setProcessCall(std::uint8_t command, ProcessCall hook) {
    auto guard = lock();
    if (hook)
        processCalls_[command] = std::move(hook);
    else
        processCalls_.erase(command);
}

void RegisterChipModel::setBlockProcessCall(std::uint8_t command, BlockProcessCall hook) {
    auto guard = lock();
    if (hook)
        blockProcessCalls_[command] = std::move(hook);
    else
        blockProcessCalls_.erase(command);
}

void RegisterChipModel::pec(bool on) {
    auto guard = lock();
    pec_ = on;
}

bool RegisterChipModel::pec() const {
    auto guard = lock();
    return pec_;
}

// Tells onRead() after how many data bytes the error code is due. It has an effect only while PEC
// is on, and addresses without an entry use 1.
void RegisterChipModel::setReadLength(std::uint8_t address, std::size_t bytes) {
    if (bytes == 0 || bytes > 256) throw std::invalid_argument("a read length is 1..256 bytes");
    auto guard = lock();
    readLengths_[address] = bytes;
}

int RegisterChipModel::pecErrors() const {
    auto guard = lock();
    return pecErrors_;
}

int RegisterChipModel::writes() const {
    auto guard = lock();
    return writes_;
}

int RegisterChipModel::reads() const {
    auto guard = lock();
    return reads_;
}

std::size_t RegisterChipModel::readLengthAt(std::uint8_t address) const {
    auto found = readLengths_.find(address);
    return found == readLengths_.end() ? 1 : found->second;
}

bool RegisterChipModel::onAddress(bool read) {
    // A register that failed when it was dumped fails to be read again.
    if (read && failing_[pointer_]) {
        followsWrite_ = false;
        return false;
    }
    half_ = 0;
    const auto addressByte = static_cast<std::uint8_t>((placedAddress() << 1) | (read ? 1 : 0));
    if (!read || !followsWrite_) {
        // A new transaction as far as this chip knows: the PEC starts here.
        crc_ = 0;
        reply_.clear();
        replyPrepared_ = false;
    }
    crc_ = crc8(crc_, addressByte);
    written_.clear();
    followsWrite_ = false;
    reading_ = read;
    readIndex_ = 0;
    readStart_ = pointer_;
    if (read) ++reads_;
    return true;
}

bool RegisterChipModel::onWrite(std::uint8_t byte) {
    if (reading_ || written_.size() >= kMaxWriteBytes) return false;
    written_.push_back(byte);
    // Which byte is the last is known only at the stop. Keeping the CRC from before each byte lets
    // onEnd() compare it with a received error code.
    crcBeforeLast_ = crc_;
    crc_ = crc8(crc_, byte);
    return true;
}

std::uint8_t RegisterChipModel::onRead() {
    std::uint8_t value = 0xFF;
    if (replyPrepared_) {
        if (readIndex_ < reply_.size())
            value = reply_[readIndex_];
        else if (pec_ && readIndex_ == reply_.size())
            value = crc_;
    } else if (!pec_ || readIndex_ < readLengthAt(readStart_)) {
        value = readAtPointer();
    } else if (readIndex_ == readLengthAt(readStart_)) {
        value = crc_;
    }
    ++readIndex_;
    crc_ = crc8(crc_, value);
    return value;
}

void RegisterChipModel::onEnd(bool stop) {
    // The pointer stays where the read left it, so a later read without a command goes on from
    // there.
    if (reading_) {
        reading_ = false;
        replyPrepared_ = false;
        reply_.clear();
        return;
    }
    std::span<const std::uint8_t> bytes(written_);
    // The error code is the last byte before a stop; a part that ends in a repeated start has
    // none, so all its bytes count. A mismatch drops the whole write, and a lone byte is taken as
    // the code, leaving no command.
    if (stop && pec_ && !bytes.empty()) {
        const std::uint8_t received = bytes.back();
        bytes = bytes.first(bytes.size() - 1);
        if (crcBeforeLast_ != received) {
            ++pecErrors_;
            written_.clear();
            return;
        }
    }
    applyWrite(bytes);
    if (!stop) {
        // A REPEATED START: a read part may follow, and the PEC at its end covers this part too.
        followsWrite_ = true;
        prepareReply(bytes);
    }
    written_.clear();
}

std::uint8_t RegisterChipModel::readAtPointer() {
    if (!wordOrder_) {
        const std::uint8_t value = registers_[pointer_];
        pointer_ = next(pointer_);
        return value;
    }
    const std::uint8_t value = wordBytes_[pointer_][half_];
    if (++half_ == 2) {
        half_ = 0;
        pointer_ = next(pointer_);
    }
    return value;
}

void RegisterChipModel::applyWrite(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    ++writes_;
    const std::uint8_t command = bytes[0];
    if (blockProcessCalls_.count(command) != 0) return;  // its bytes are the call's argument
    if (blocks_.count(command) != 0 && bytes.size() >= 2) {
        const std::size_t count = bytes[1];
        if (count == bytes.size() - 2) blocks_[command].assign(bytes.begin() + 2, bytes.end());
        pointer_ = command;
        return;
    }
    pointer_ = command;
    if (wordOrder_) {
        // Whole words: a last byte alone changes nothing.
        const auto data = bytes.subspan(1);
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            wordBytes_[pointer_] = {data[i], data[i + 1]};
            pointer_ = next(pointer_);
        }
        return;
    }
    for (auto byte : bytes.subspan(1)) {
        registers_[pointer_] = byte;
        pointer_ = next(pointer_);
    }
}

// Chooses the reply by the length of the write part: a lone command can fetch a block, three bytes
// can be a process call, and a matching count a block process call. If none fits, replyPrepared_
// stays false and onRead() serves registers.
void RegisterChipModel::prepareReply(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::uint8_t command = bytes[0];
    if (bytes.size() == 1) {
        auto found = blocks_.find(command);
        if (found == blocks_.end()) return;
        // The count goes first, so a block AA BB is read as 02 AA BB.
        reply_.assign(1, static_cast<std::uint8_t>(found->second.size()));
        reply_.insert(reply_.end(), found->second.begin(), found->second.end());
        replyPrepared_ = true;
        return;
    }
    if (bytes.size() == 3) {
        auto found = processCalls_.find(command);
        if (found != processCalls_.end()) {
            // Argument and result both travel low byte first: 34 12 reaches the hook as 0x1234.
            const auto value = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
            const std::uint16_t result = found->second(command, value);
            reply_ = {static_cast<std::uint8_t>(result & 0xFF),
                      static_cast<std::uint8_t>(result >> 8)};
            replyPrepared_ = true;
            return;
        }
    }
    auto call = blockProcessCalls_.find(command);
    // At least two bytes are certain here, since shorter writes have returned above, so bytes[1]
    // exists.
    if (call != blockProcessCalls_.end() && bytes[1] == bytes.size() - 2) {
        auto result = call->second(command, bytes.subspan(2));
        // The count has to fit in one byte, so a longer result is cut to 255.
        if (result.size() > 255) result.resize(255);
        reply_.assign(1, static_cast<std::uint8_t>(result.size()));
        reply_.insert(reply_.end(), result.begin(), result.end());
        replyPrepared_ = true;
    }
}

void RegisterChipModel::onPowerCycle() {
    pointer_ = 0;
    half_ = 0;
    reading_ = false;
    followsWrite_ = false;
    crc_ = 0;
    written_.clear();
    reply_.clear();
    replyPrepared_ = false;
    readIndex_ = 0;
}

}  // namespace kalo::sim
