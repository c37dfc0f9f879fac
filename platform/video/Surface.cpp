/*
 * Surfaces are either created over a fresh memory file mapped shared, which a render server can
 * attach, or wrapped around memory another object owns; both get a process-wide ID and a
 * reader-writer lock. Pixel buffers made from a surface hold the surface as their owner.
 */
#include "platform/video/Surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

// IDs start at 1, so 0 stays free to mean no surface.
std::atomic<uint64_t> gNextSurfaceID{1};

bool propertiesHold(const SurfaceProperties &p) {
    if (p.width <= 0 || p.height <= 0 || p.bytesPerElement <= 0) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(p.width) * static_cast<size_t>(p.bytesPerElement);
    if (p.bytesPerRow < rowBytes) {
        return false;
    }
    // Sizes that overflow cannot be had anyway.
    if (p.bytesPerRow > SIZE_MAX / static_cast<size_t>(p.height)) {
        return false;
    }
    // For width 1920 at 4 bytes, rows need at least 7680 bytes; with 7680-byte rows and height
    // 1080, allocSize must be at least 8,294,400. The division before this keeps the product from
    // overflowing.
    return p.allocSize >= p.bytesPerRow * static_cast<size_t>(p.height);
}

}  // namespace

Surface::Surface(PrivateTag, const SurfaceProperties &properties, uint8_t *baseAddress, int fd,
                 std::shared_ptr<void> owner)
    : id_(gNextSurfaceID++),
      properties_(properties),
      base_(baseAddress),
      fd_(fd),
      owner_(std::move(owner)) {}

// Only created surfaces own a mapping and a descriptor; wrapped memory is released when owner_
// drops.
Surface::~Surface() {
    if (fd_ >= 0) {
        munmap(base_, properties_.allocSize);
        close(fd_);
    }
}

std::shared_ptr<Surface> Surface::create(const SurfaceProperties &properties) {
    if (!propertiesHold(properties)) {
        return nullptr;
    }
    const int fd = memfd_create("pivora-surface", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(properties.allocSize)) != 0) {
        close(fd);
        return nullptr;
    }
    // MAP_SHARED makes the mapping and the memory file the same pages, so whatever the server
    // writes through the file shows at the base address.
    void *base = mmap(nullptr, properties.allocSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::make_shared<Surface>(PrivateTag{}, properties, static_cast<uint8_t *>(base), fd,
                                     nullptr);
}

std::shared_ptr<Surface> Surface::wrap(const SurfaceProperties &properties, uint8_t *baseAddress,
                                       std::shared_ptr<void> owner) {
    if (!baseAddress || !propertiesHold(properties)) {
        return nullptr;
    }
    return std::make_shared<Surface>(PrivateTag{}, properties, baseAddress, -1, std::move(owner));
}

int Surface::lock(uint32_t options) {
    if (options & kSurfaceLockReadOnly) {
        access_.lock_shared();
        ++readers_;
    } else {
        access_.lock();
        writer_ = true;
    }
    return 0;
}

int Surface::unlock(uint32_t /*options*/) {
    // While a writer holds the lock no reader can, so the flag tells which lock this is.
    if (writer_) {
        writer_ = false;
        access_.unlock();
        return 0;
    }
    // Decrements the reader count without going below zero; an unlock with no read lock held
    // returns -EPERM and leaves the mutex alone.
    int readers = readers_.load();
    do {
        if (readers <= 0) {
            return -EPERM;
        }
    } while (!readers_.compare_exchange_weak(readers, readers - 1));
    access_.unlock_shared();
    return 0;
}

// The buffer's size and stride come from the surface, not the attributes, which only need to name
// BGRA; the surface itself is the owner, keeping its memory alive.
int PixelBufferCreateWithSurface(const SurfaceRef &surface, const PixelBufferAttributes &attributes,
                                 PixelBufferRef *out) {
    *out = nullptr;
    if (!surface || surface->pixelFormat() != kPixelFormat32BGRA ||
        attributes.pixelFormat != kPixelFormat32BGRA || surface->bytesPerElement() != 4) {
        return -EINVAL;
    }
    *out = PixelBuffer::createWithBytes(surface->width(), surface->height(), surface->bytesPerRow(),
                                        surface->baseAddress(), surface);
    return *out ? 0 : -ENOMEM;
}
