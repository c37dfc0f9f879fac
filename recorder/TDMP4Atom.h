#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/FileHandle.h"

// One box of an MP4 or QuickTime movie file, read in place through a handle shared by every
// box of that file: it knows where its payload lies and hands out its children one by one.
// The root of a file is a box made by the caller at offset 0 with the file's size and the
// pseudo-type 'file'. Boxes move the shared handle's position, so one thread walks a file.
class TDMP4Atom {
public:
    // The pseudo-type of a file's root box.
    static constexpr uint32_t kFileType = 0x66696C65;  // 'file'

    // A box whose payload starts at `offset` in the file and holds `size` bytes.
    static std::shared_ptr<TDMP4Atom> atomAt(int64_t offset, int32_t size, uint32_t type,
                                             std::shared_ptr<FileHandle> file);

    TDMP4Atom(int64_t offset, int32_t size, uint32_t type, std::shared_ptr<FileHandle> file);

    // Up to `size` bytes from `offset` relative to the payload start; fewer at the end of the
    // file, none for a negative size or a position before the start of the file.
    std::vector<uint8_t> readAt(int64_t offset, int32_t size);
    // Moves the child cursor (relative to the payload start). Returns true.
    bool setChildOffset(int64_t offset);
    // The child whose header sits at the cursor, with the cursor moved behind it; nothing when
    // no well-formed box that fits in this payload starts there (the cursor then stays).
    std::shared_ptr<TDMP4Atom> nextChild();
    // The first child of `type` from `startAt` on; the cursor is left behind it, or where the
    // walk stopped.
    std::shared_ptr<TDMP4Atom> childOfType(uint32_t type, int64_t startAt);

    uint32_t type() const { return type_; }
    void setType(uint32_t value) { type_ = value; }
    int64_t length() const { return length_; }
    void setLength(int64_t value) { length_ = value; }

private:
    std::shared_ptr<FileHandle> file_;
    int64_t offset_;  // file offset of the payload
    int64_t length_;
    uint32_t type_;
    int64_t nextChild_;  // header of the next child, relative to the payload
};
