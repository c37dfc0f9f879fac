#include "TDMP4Atom.h"

#include <algorithm>
#include <utility>

namespace {

constexpr uint32_t kUuidType = 0x75756964;  // 'uuid'
constexpr int64_t kHeaderLength = 8;
constexpr int64_t kLargeSizeLength = 8;
constexpr int64_t kExtendedTypeLength = 16;
// Reads grow the buffer by what arrives, so a large count asked of a short file does not
// allocate the whole count up front.
constexpr size_t kReadChunk = 64 * 1024;

uint32_t readBE32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t readBE64(const uint8_t *p) {
    return (uint64_t{readBE32(p)} << 32) | readBE32(p + 4);
}

}  // namespace

std::shared_ptr<TDMP4Atom> TDMP4Atom::atomAt(int64_t offset, int32_t size, uint32_t type,
                                             std::shared_ptr<FileHandle> file) {
    return std::make_shared<TDMP4Atom>(offset, size, type, std::move(file));
}

TDMP4Atom::TDMP4Atom(int64_t offset, int32_t size, uint32_t type, std::shared_ptr<FileHandle> file)
    : file_(std::move(file)), offset_(offset), length_(size), type_(type), nextChild_(0) {}

std::vector<uint8_t> TDMP4Atom::readAt(int64_t offset, int32_t size) {
    int64_t position;
    if (file_ == nullptr || size <= 0 || __builtin_add_overflow(offset_, offset, &position) ||
        position < 0) {
        return {};
    }
    file_->seekToFileOffset(static_cast<uint64_t>(position));
    std::vector<uint8_t> data;
    const size_t wanted = static_cast<size_t>(size);
    while (data.size() < wanted) {
        const size_t have = data.size();
        const size_t chunk = std::min(wanted - have, kReadChunk);
        data.resize(have + chunk);
        const size_t got = file_->readDataOfLength(data.data() + have, chunk);
        data.resize(have + got);
        if (got < chunk) {
            break;
        }
    }
    return data;
}

bool TDMP4Atom::setChildOffset(int64_t offset) {
    nextChild_ = offset;
    return true;
}

std::shared_ptr<TDMP4Atom> TDMP4Atom::nextChild() {
    // Written so that no cursor or length set from outside can overflow the arithmetic below.
    if (nextChild_ < 0 || length_ < kHeaderLength || nextChild_ > length_ - kHeaderLength) {
        return nullptr;
    }
    const std::vector<uint8_t> header = readAt(nextChild_, kHeaderLength);
    if (static_cast<int64_t>(header.size()) < kHeaderLength) {
        return nullptr;  // cut off by the end of the file
    }
    const uint32_t size32 = readBE32(header.data());
    const uint32_t type = readBE32(header.data() + 4);

    int64_t size;
    int64_t headerLength = kHeaderLength;
    if (size32 == 1) {
        const std::vector<uint8_t> large = readAt(nextChild_ + kHeaderLength, kLargeSizeLength);
        if (static_cast<int64_t>(large.size()) < kLargeSizeLength) {
            return nullptr;
        }
        size = static_cast<int64_t>(readBE64(large.data()));
        headerLength += kLargeSizeLength;
    } else if (size32 == 0) {
        size = length_ - nextChild_;
    } else {
        size = size32;
    }
    if (type == kUuidType) {
        headerLength += kExtendedTypeLength;
    }
    // A size below its own header (a 64-bit size of 0 among them) would not move the cursor
    // forward, so such a box ends the walk like one that does not fit.
    if (size < headerLength || size > length_ - nextChild_) {
        return nullptr;
    }

    auto child = atomAt(offset_ + nextChild_ + headerLength,
                        static_cast<int32_t>(size - headerLength), type, file_);
    nextChild_ += size;
    return child;
}

std::shared_ptr<TDMP4Atom> TDMP4Atom::childOfType(uint32_t type, int64_t startAt) {
    setChildOffset(startAt);
    // Every child moves the cursor forward by at least a header, so this ends.
    while (auto child = nextChild()) {
        if (child->type() == type) {
            return child;
        }
    }
    return nullptr;
}
