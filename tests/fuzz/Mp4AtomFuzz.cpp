// A movie file made from the input, walked the way the encoder finds its avcC record (moov,
// the video trak, mdia, minf, stbl, stsd, avc1, avcC) and then box by box to a fixed depth.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileHandle.h"
#include "recorder/POCState.h"
#include "recorder/TDMP4Atom.h"
#include "recorder/avcCHeader.h"

namespace {

// Packs four characters into a box type with the first character in the highest byte, the order in
// which box types are compared.
constexpr uint32_t fourcc(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Stops quietly as soon as a box on the path is missing, so inputs that are not movies still reach
// walkAll.
void walkToAvcC(TDMP4Atom &root) {
    auto moov = root.childOfType(fourcc("moov"), 0);
    if (!moov) {
        return;
    }
    std::shared_ptr<TDMP4Atom> trak;
    // The child iteration starts over from the first child of moov.
    moov->setChildOffset(0);
    while (auto child = moov->nextChild()) {
        if (child->type() != fourcc("trak")) {
            continue;
        }
        auto tkhd = child->childOfType(fourcc("tkhd"), 0);
        // A missing tkhd or a short read gives fewer than four bytes, and that trak is skipped.
        // Otherwise the first trak whose fourth byte has its low bit set is taken.
        const std::vector<uint8_t> flags = tkhd ? tkhd->readAt(0, 4) : std::vector<uint8_t>();
        if (flags.size() == 4 && (flags[3] & 1)) {
            trak = child;
            break;
        }
    }
    auto mdia = trak ? trak->childOfType(fourcc("mdia"), 0) : nullptr;
    auto minf = mdia ? mdia->childOfType(fourcc("minf"), 0) : nullptr;
    auto stbl = minf ? minf->childOfType(fourcc("stbl"), 0) : nullptr;
    auto stsd = stbl ? stbl->childOfType(fourcc("stsd"), 0) : nullptr;
    auto avc1 = stsd ? stsd->childOfType(fourcc("avc1"), 8) : nullptr;
    auto avcC = avc1 ? avc1->childOfType(fourcc("avcC"), 78) : nullptr;
    if (!avcC) {
        return;
    }
    // The whole avcC payload is read, its length narrowed to int32, and handed to the same header
    // and picture-order setup the recorder uses.
    const std::vector<uint8_t> payload = avcC->readAt(0, static_cast<int32_t>(avcC->length()));
    avcCHeader header(payload.data(), payload.size());
    POCState poc;
    poc.SetUp(header);
}

// Every box to depth 4, each child inside its parent, with a look at the start of its payload.
void walkAll(TDMP4Atom &box, int depth, int64_t fileSize) {
    // A box's length must lie between 0 and the file's size; a box claiming more than the file
    // aborts.
    if (box.length() < 0 || box.length() > fileSize) {
        abort();
    }
    if (depth == 4) {
        return;
    }
    box.setChildOffset(0);
    // Children's lengths are added up as they come. For a 100-byte parent with children of 60 and
    // 50, the sum reaches 110 and aborts.
    int64_t inside = 0;
    while (auto child = box.nextChild()) {
        inside += child->length();
        if (inside > box.length()) {
            abort();
        }
        // The read's result is dropped; it runs the read path, also for boxes shorter than 16
        // bytes.
        child->readAt(0, 16);
        walkAll(*child, depth + 1, fileSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An in-memory file, so that FileHandle can open the input by a path without touching the
    // disk. The write loop goes on after partial writes, and a failed write aborts.
    const int fd = memfd_create("fuzz-movie", MFD_CLOEXEC);
    if (fd < 0) {
        abort();
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) {
            abort();
        }
        written += static_cast<size_t>(n);
    }
    std::shared_ptr<FileHandle> file =
        FileHandle::fileHandleForReadingAtPath("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    if (!file) {
        abort();
    }
    // The root box covers the whole input from offset 0, as a file-type box.
    auto root = TDMP4Atom::atomAt(0, static_cast<int32_t>(size), TDMP4Atom::kFileType, file);
    walkToAvcC(*root);
    walkAll(*root, 0, static_cast<int64_t>(size));
    return 0;
}
