#pragma once

// Surfaces: pictures in memory that another party writes (the X server into shared memory,
// the kernel into a mapped framebuffer), read through pixel buffers that wrap them without
// copying. A surface may be used from any thread; lock and unlock order its readers and
// writers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "platform/video/PixelBuffer.h"

struct SurfaceProperties {
    int bytesPerElement = 4;
    size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
    uint32_t pixelFormat = kPixelFormat32BGRA;
    size_t allocSize = 0;
};

// lock and unlock options.
constexpr uint32_t kSurfaceLockReadOnly = 1;

class Surface {
public:
    // A zeroed surface in shared memory (a memory file that another process can map), or
    // nullptr when the properties do not hold together (a side that is not positive, rows
    // shorter than width x bytes per element, less memory than rows x height) or the memory
    // cannot be had.
    static std::shared_ptr<Surface> create(const SurfaceProperties &properties);
    // A surface over memory owned elsewhere (a mapped framebuffer); the owner lives as long as
    // the surface. nullptr on the same checks as create, or without memory.
    static std::shared_ptr<Surface> wrap(const SurfaceProperties &properties, uint8_t *baseAddress,
                                         std::shared_ptr<void> owner);

    ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    // Unique in the process, never reused.
    uint64_t surfaceID() const { return id_; }
    int width() const { return properties_.width; }
    int height() const { return properties_.height; }
    size_t bytesPerRow() const { return properties_.bytesPerRow; }
    int bytesPerElement() const { return properties_.bytesPerElement; }
    uint32_t pixelFormat() const { return properties_.pixelFormat; }
    size_t allocSize() const { return properties_.allocSize; }
    uint8_t *baseAddress() const { return base_; }
    // The memory file of a surface made by create, -1 for wrapped memory. It stays the
    // surface's: whoever hands it on passes a duplicate.
    int fileDescriptor() const { return fd_; }

    // CPU access. A read-only lock is shared with other readers; any other lock is exclusive.
    // Blocks until granted; returns 0.
    int lock(uint32_t options);
    // Releases a lock taken by lock: a writer's lock whatever the options say (callers unlock
    // a write with the read-only option), else one reader's. -EPERM when none is held.
    int unlock(uint32_t options);

    struct PrivateTag {};
    Surface(PrivateTag, const SurfaceProperties &properties, uint8_t *baseAddress, int fd,
            std::shared_ptr<void> owner);

private:
    const uint64_t id_;
    const SurfaceProperties properties_;
    uint8_t *const base_;
    const int fd_;                 // ours to close; -1 for wrapped memory
    std::shared_ptr<void> owner_;  // keeps wrapped memory alive
    std::shared_mutex access_;
    std::atomic<bool> writer_{false};
    std::atomic<int> readers_{0};
};

using SurfaceRef = std::shared_ptr<Surface>;

// A pixel buffer over the surface's memory, no copy; the buffer keeps the surface alive.
// 0 with the buffer in *out, or a negative errno code: -EINVAL for a missing surface or a
// surface or attributes not in the BGRA format.
int PixelBufferCreateWithSurface(const SurfaceRef &surface, const PixelBufferAttributes &attributes,
                                 PixelBufferRef *out);
