/*
 * Maps a 32-bit BGRx picture read-only, from either a Linux framebuffer device (layout from the
 * fbdev ioctls) or an XWD file (layout from its header), and lends it out as a surface. open()
 * tries the PIVORA_FRAMEBUFFER path when set and non-empty, then /dev/fb0. Both layout readers
 * pass through checkPicture before anything is mapped, so sides, stride and rows stay inside int
 * arithmetic and the mapped length. For a file, a duplicated descriptor is kept so gone() can tell
 * a removed or replaced file, and surfaces hold the Framebuffer alive through shared_from_this.
 */
#include "platform/video/Framebuffer.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// An XWD file starts with 25 big-endian 32-bit fields (the window name follows).
constexpr size_t kXwdFieldCount = 25;
constexpr size_t kXwdFieldsSize = kXwdFieldCount * 4;
constexpr uint32_t kXwdFileVersion = 7;
constexpr uint32_t kXwdZPixmap = 2;
constexpr uint32_t kXwdLsbFirst = 0;
// Each colour entry after the header takes this many bytes; the pixels start after all of them.
constexpr size_t kXwdColorSize = 12;

// Indexes into the 25 header fields; only the fields this code reads are named.
enum XwdField {
    kHeaderSize = 0,
    kFileVersion = 1,
    kPixmapFormat = 2,
    kPixmapWidth = 4,
    kPixmapHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kNColors = 19,
};

// For example, the bytes 00 00 00 07 give 7.
uint32_t bigEndian32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Closes the descriptor whatever path leaves the function.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Returns false so callers can write `return fail(...)`; why may be null.
bool fail(std::string *why, const std::string &reason) {
    if (why) {
        *why = reason;
    }
    return false;
}

// mappingLength counts from offset 0 of the file or device; pixelOffset is where the first row
// starts within it.
struct Layout {
    size_t mappingLength = 0;
    size_t pixelOffset = 0;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
};

// Rows of at least 4 x width bytes, all inside the given length.
bool checkPicture(uint64_t width, uint64_t height, uint64_t bytesPerRow, uint64_t offset,
                  uint64_t length, std::string *why) {
    // A side of at most INT_MAX / 4 keeps width * 4 within int, so the later casts to int and the
    // byte counts cannot overflow.
    const uint64_t maxSide = static_cast<uint64_t>(std::numeric_limits<int>::max()) / 4;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
        return fail(why, "picture size " + std::to_string(width) + " x " + std::to_string(height));
    }
    if (bytesPerRow < width * 4) {
        return fail(why, "rows of " + std::to_string(bytesPerRow) + " bytes for " +
                             std::to_string(width) + " pixels");
    }
    // Checking offset first keeps the subtraction from wrapping, and dividing avoids the product
    // bytesPerRow * height; bytesPerRow is at least 4 here. For example, length 8,294,500, offset
    // 100, rows of 7680 bytes: 8,294,400 / 7680 = 1080 rows fit a height of 1080.
    if (offset > length || (length - offset) / bytesPerRow < height) {
        return fail(why, "the pixels run past the end (" + std::to_string(length) + " bytes)");
    }
    return true;
}

bool readXwdLayout(int fd, uint64_t fileSize, Layout *layout, std::string *why) {
    uint8_t header[kXwdFieldsSize];
    // Both a file too small and a short read end here.
    if (fileSize < kXwdFieldsSize || pread(fd, header, sizeof header, 0) != sizeof header) {
        return fail(why, "shorter than an XWD header");
    }
    uint32_t field[kXwdFieldCount];
    for (size_t i = 0; i < kXwdFieldCount; ++i) {
        field[i] = bigEndian32(header + 4 * i);
    }
    // The header size may exceed the 100 field bytes because the window name follows; only version
    // 7 is taken.
    if (field[kHeaderSize] < kXwdFieldsSize || field[kFileVersion] != kXwdFileVersion) {
        return fail(why, "not an XWD file (header size " + std::to_string(field[kHeaderSize]) +
                             ", version " + std::to_string(field[kFileVersion]) + ")");
    }
    // Z pixmap, 32 bits, least significant byte first, with these masks: in memory each pixel is
    // blue, green, red, unused.
    if (field[kPixmapFormat] != kXwdZPixmap || field[kBitsPerPixel] != 32 ||
        field[kByteOrder] != kXwdLsbFirst || field[kRedMask] != 0xff0000 ||
        field[kGreenMask] != 0xff00 || field[kBlueMask] != 0xff) {
        return fail(why, "pixels are not 32-bit BGRx (format " +
                             std::to_string(field[kPixmapFormat]) + ", " +
                             std::to_string(field[kBitsPerPixel]) + " bits per pixel)");
    }
    // Computed in 64 bits so a large colour count cannot wrap; checkPicture rejects an offset past
    // the end. For example, a 108-byte header and 256 colours give 108 + 3072 = 3180.
    const uint64_t offset =
        uint64_t{field[kHeaderSize]} + uint64_t{field[kNColors]} * kXwdColorSize;
    if (!checkPicture(field[kPixmapWidth], field[kPixmapHeight], field[kBytesPerLine], offset,
                      fileSize, why)) {
        return false;
    }
    layout->width = static_cast<int>(field[kPixmapWidth]);
    layout->height = static_cast<int>(field[kPixmapHeight]);
    layout->bytesPerRow = field[kBytesPerLine];
    layout->pixelOffset = static_cast<size_t>(offset);
    // Maps only through the last row, which checkPicture has kept within the file size.
    layout->mappingLength = static_cast<size_t>(offset + layout->bytesPerRow * layout->height);
    return true;
}

bool readFbdevLayout(int fd, Layout *layout, std::string *why) {
    fb_fix_screeninfo fix{};
    fb_var_screeninfo var{};
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        return fail(why, std::string("framebuffer ioctl: ") + std::strerror(errno));
    }
    // Same byte layout as the XWD check: packed 32-bit pixels, red in bits 16 to 23, green 8 to
    // 15, blue 0 to 7.
    if (fix.type != FB_TYPE_PACKED_PIXELS || var.bits_per_pixel != 32 || var.red.offset != 16 ||
        var.green.offset != 8 || var.blue.offset != 0 || var.red.length != 8 ||
        var.green.length != 8 || var.blue.length != 8) {
        return fail(why, "pixels are not 32-bit BGRx (" + std::to_string(var.bits_per_pixel) +
                             " bits per pixel)");
    }
    // The visible picture starts at the panning offset. For example, yoffset 1080 with 7680-byte
    // lines gives 8,294,400.
    const uint64_t offset = uint64_t{var.yoffset} * fix.line_length + uint64_t{var.xoffset} * 4;
    if (!checkPicture(var.xres, var.yres, fix.line_length, offset, fix.smem_len, why)) {
        return false;
    }
    layout->width = static_cast<int>(var.xres);
    layout->height = static_cast<int>(var.yres);
    layout->bytesPerRow = fix.line_length;
    layout->pixelOffset = static_cast<size_t>(offset);
    // The whole device memory is mapped, since the offset may point anywhere within it.
    layout->mappingLength = fix.smem_len;
    return true;
}

}  // namespace

std::vector<std::string> Framebuffer::searchPaths() {
    std::vector<std::string> paths;
    if (const char *configured = std::getenv("PIVORA_FRAMEBUFFER"); configured && *configured) {
        paths.emplace_back(configured);
    }
    paths.emplace_back("/dev/fb0");
    return paths;
}

std::shared_ptr<Framebuffer> Framebuffer::open() {
    for (const std::string &path : searchPaths()) {
        // Reasons are discarded here; the first path that opens wins.
        if (auto framebuffer = open(path)) {
            return framebuffer;
        }
    }
    return nullptr;
}

std::shared_ptr<Framebuffer> Framebuffer::open(const std::string &path, std::string *why) {
    // FdCloser closes the descriptor on every return; a successful mapping stays valid after the
    // close.
    const FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        fail(why, path + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
        fail(why, path + ": " + std::strerror(errno));
        return nullptr;
    }
    Layout layout;
    // A character device is read as fbdev; anything else as an XWD file.
    const bool ok = S_ISCHR(info.st_mode)
                        ? readFbdevLayout(file.fd, &layout, why)
                        : readXwdLayout(file.fd, static_cast<uint64_t>(info.st_size), &layout, why);
    if (!ok) {
        return nullptr;
    }
    // Shared, so that what the display draws shows through.
    void *mapping = mmap(nullptr, layout.mappingLength, PROT_READ, MAP_SHARED, file.fd, 0);
    if (mapping == MAP_FAILED) {
        fail(why, path + ": mmap: " + std::strerror(errno));
        return nullptr;
    }
    auto framebuffer = std::make_shared<Framebuffer>(PrivateTag{}, mapping, layout.mappingLength,
                                                     layout.pixelOffset, layout.width,
                                                     layout.height, layout.bytesPerRow);
    // Only files keep a path and a duplicate descriptor, since FdCloser closes the original; if
    // the duplicate fails, fileFd_ is negative and gone() reports false.
    if (!S_ISCHR(info.st_mode)) {
        framebuffer->filePath_ = path;
        framebuffer->fileFd_ = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    }
    return framebuffer;
}

// A device, or a file without a held descriptor, is never reported gone.
bool Framebuffer::gone() const {
    if (fileFd_ < 0) {
        return false;
    }
    // Held open, the file keeps its inode even once removed, so a new server's file at the
    // same path cannot pass for it.
    struct stat held {};
    struct stat current {};
    // A link count of zero means the held file was unlinked.
    if (fstat(fileFd_, &held) != 0 || held.st_nlink == 0) {
        return true;
    }
    // A missing path, or one now naming a different device or inode, means the file was replaced.
    return stat(filePath_.c_str(), &current) != 0 || current.st_dev != held.st_dev ||
           current.st_ino != held.st_ino;
}

Framebuffer::Framebuffer(PrivateTag, void *mapping, size_t mappingLength, size_t pixelOffset,
                         int width, int height, size_t bytesPerRow)
    : mapping_(mapping),
      mappingLength_(mappingLength),
      pixelOffset_(pixelOffset),
      width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow) {}

Framebuffer::~Framebuffer() {
    if (fileFd_ >= 0) {
        close(fileFd_);
    }
    munmap(mapping_, mappingLength_);
}

// Only layer 0 exists; any other layer gets nullptr.
SurfaceRef Framebuffer::layerDefaultSurface(int layer) {
    if (layer != 0) {
        return nullptr;
    }
    const SurfaceProperties properties{
        .bytesPerElement = 4,
        .bytesPerRow = bytesPerRow_,
        .width = width_,
        .height = height_,
        .pixelFormat = kPixelFormat32BGRA,
        .allocSize = bytesPerRow_ * static_cast<size_t>(height_),
    };
    auto *pixels = static_cast<uint8_t *>(mapping_) + pixelOffset_;
    // Passing the owner keeps the mapping alive while the surface exists; this requires the
    // Framebuffer to be owned by a shared_ptr, as open() makes it.
    return Surface::wrap(properties, pixels, shared_from_this());
}
