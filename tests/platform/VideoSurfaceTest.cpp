#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <numbers>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/Surface.h"
#include "platform/video/TurnContext.h"

namespace {

using namespace std::chrono_literals;

SurfaceProperties packed(int width, int height) {
    const size_t row = static_cast<size_t>(width) * 4;
    return SurfaceProperties{.bytesPerElement = 4,
                             .bytesPerRow = row,
                             .width = width,
                             .height = height,
                             .pixelFormat = kPixelFormat32BGRA,
                             .allocSize = row * static_cast<size_t>(height)};
}

TEST(PixelBufferPoolTest, ADroppedBufferComesBackAndAHeldOneDoesNot) {
    auto pool =
        PixelBufferPool::create({.pixelFormat = kPixelFormat32BGRA, .width = 8, .height = 4});
    ASSERT_TRUE(pool);
    PixelBufferRef first;
    PixelBufferRef second;
    ASSERT_EQ(pool->createPixelBuffer(&first), 0);
    ASSERT_EQ(pool->createPixelBuffer(&second), 0);
    EXPECT_NE(first->baseAddress(), second->baseAddress());
    EXPECT_EQ(first->width(), 8);
    EXPECT_EQ(first->height(), 4);
    EXPECT_EQ(first->bytesPerRow(), 32u);

    const uint8_t *firstPixels = first->baseAddress();
    first.reset();
    PixelBufferRef again;
    ASSERT_EQ(pool->createPixelBuffer(&again), 0);
    EXPECT_EQ(again->baseAddress(), firstPixels);
    EXPECT_NE(again->baseAddress(), second->baseAddress());
}

TEST(PixelBufferPoolTest, BuffersOutliveThePool) {
    auto pool =
        PixelBufferPool::create({.pixelFormat = kPixelFormat32BGRA, .width = 2, .height = 2});
    PixelBufferRef buffer;
    ASSERT_EQ(pool->createPixelBuffer(&buffer), 0);
    pool.reset();
    std::memset(buffer->baseAddress(), 0xab, buffer->bytesPerRow() * 2);
    buffer.reset();  // freed rather than handed back to a pool that is gone
}

TEST(PixelBufferPoolTest, RefusesBuffersThatCannotBeMade) {
    const PixelBufferAttributes bad[] = {
        {.pixelFormat = kPixelFormat32BGRA, .width = 0, .height = 4},
        {.pixelFormat = kPixelFormat32BGRA, .width = 4, .height = -1},
        {.pixelFormat = 0x34323076 /* '420v' */, .width = 4, .height = 4},
    };
    for (const auto &attributes : bad) {
        EXPECT_FALSE(PixelBufferPool::create(attributes))
            << attributes.width << " x " << attributes.height;
    }
}

TEST(SurfaceTest, SharedMemoryIsZeroedAndSeenThroughItsMemoryFile) {
    auto surface = Surface::create(packed(3, 2));
    ASSERT_TRUE(surface);
    ASSERT_GE(surface->fileDescriptor(), 0);
    EXPECT_EQ(surface->bytesPerRow(), 12u);
    for (size_t i = 0; i < surface->allocSize(); ++i) {
        ASSERT_EQ(surface->baseAddress()[i], 0) << i;
    }
    // Another process maps the same file: what it writes shows in the surface.
    void *other = mmap(nullptr, surface->allocSize(), PROT_READ | PROT_WRITE, MAP_SHARED,
                       surface->fileDescriptor(), 0);
    ASSERT_NE(other, MAP_FAILED);
    static_cast<uint8_t *>(other)[13] = 0x7f;
    EXPECT_EQ(surface->baseAddress()[13], 0x7f);
    munmap(other, surface->allocSize());

    EXPECT_NE(Surface::create(packed(3, 2))->surfaceID(), surface->surfaceID());
}

TEST(SurfaceTest, RefusesPropertiesThatDoNotHoldTogether) {
    struct Case {
        const char *what;
        SurfaceProperties properties;
    };
    SurfaceProperties shortRows = packed(4, 4);
    shortRows.bytesPerRow = 15;
    SurfaceProperties smallAlloc = packed(4, 4);
    smallAlloc.allocSize = 63;
    SurfaceProperties noElement = packed(4, 4);
    noElement.bytesPerElement = 0;
    const Case cases[] = {
        {"zero width", packed(0, 4)},
        {"negative height", packed(4, -4)},
        {"rows shorter than the width", shortRows},
        {"less memory than the rows", smallAlloc},
        {"no bytes per element", noElement},
    };
    uint8_t memory[64] = {};
    for (const Case &c : cases) {
        EXPECT_FALSE(Surface::create(c.properties)) << c.what;
        EXPECT_FALSE(Surface::wrap(c.properties, memory, nullptr)) << c.what;
    }
    EXPECT_FALSE(Surface::wrap(packed(4, 4), nullptr, nullptr));
}

TEST(SurfaceTest, AWriteUnlockedWithTheReadOnlyOptionIsReleased) {
    auto surface = Surface::create(packed(2, 2));
    ASSERT_EQ(surface->lock(0), 0);
    ASSERT_EQ(surface->unlock(kSurfaceLockReadOnly), 0);
    // Another thread can now write; a lock left held would keep it waiting.
    auto other = std::async(std::launch::async, [&] {
        surface->lock(0);
        return surface->unlock(0);
    });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);

    EXPECT_EQ(surface->unlock(kSurfaceLockReadOnly), -EPERM);
    ASSERT_EQ(surface->lock(kSurfaceLockReadOnly), 0);
    ASSERT_EQ(surface->lock(kSurfaceLockReadOnly), 0);  // readers share
    EXPECT_EQ(surface->unlock(kSurfaceLockReadOnly), 0);
    EXPECT_EQ(surface->unlock(kSurfaceLockReadOnly), 0);
    EXPECT_EQ(surface->unlock(kSurfaceLockReadOnly), -EPERM);
}

TEST(SurfaceTest, APixelBufferWrapsTheSurfaceWithoutCopyingAndKeepsItAlive) {
    std::vector<uint8_t> memory(40 * 3, 0);
    auto owner = std::make_shared<int>(0);
    SurfaceProperties properties = packed(8, 3);
    properties.bytesPerRow = 40;  // rows padded past the pixels
    properties.allocSize = memory.size();
    auto surface = Surface::wrap(properties, memory.data(), owner);
    ASSERT_TRUE(surface);

    PixelBufferRef buffer;
    ASSERT_EQ(PixelBufferCreateWithSurface(surface, {}, &buffer), 0);
    EXPECT_EQ(buffer->baseAddress(), memory.data());
    EXPECT_EQ(buffer->width(), 8);
    EXPECT_EQ(buffer->height(), 3);
    EXPECT_EQ(buffer->bytesPerRow(), 40u);

    std::weak_ptr<Surface> weakSurface = surface;
    surface.reset();
    owner.reset();
    EXPECT_FALSE(weakSurface.expired());
    buffer.reset();
    EXPECT_TRUE(weakSurface.expired());
}

TEST(SurfaceTest, OnlyBgraSurfacesAreWrapped) {
    std::vector<uint8_t> memory(64, 0);
    SurfaceProperties yuv = packed(4, 4);
    yuv.pixelFormat = 0x34323076;  // '420v'
    PixelBufferRef buffer = PixelBuffer::create(1, 1);
    EXPECT_EQ(PixelBufferCreateWithSurface(Surface::wrap(yuv, memory.data(), nullptr), {}, &buffer),
              -EINVAL);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(PixelBufferCreateWithSurface(nullptr, {}, &buffer), -EINVAL);
    PixelBufferAttributes otherFormat;
    otherFormat.pixelFormat = 0x34323076;
    EXPECT_EQ(PixelBufferCreateWithSurface(Surface::create(packed(4, 4)), otherFormat, &buffer),
              -EINVAL);
}

TEST(PixelBufferTest, WrappedBytesAreCheckedLikeNewBuffers) {
    uint8_t memory[64] = {};
    EXPECT_FALSE(PixelBuffer::createWithBytes(0, 2, 16, memory, nullptr));
    EXPECT_FALSE(PixelBuffer::createWithBytes(4, 2, 15, memory, nullptr));
    EXPECT_FALSE(PixelBuffer::createWithBytes(4, 2, 16, nullptr, nullptr));
    auto buffer = PixelBuffer::createWithBytes(4, 2, 16, memory, nullptr);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->baseAddress(), memory);
    // A buffer of its own is still its own.
    auto own = PixelBuffer::create(4, 2);
    EXPECT_EQ(own->bytesPerRow(), 16u);
    EXPECT_NE(own->baseAddress(), nullptr);
}

// A move, then a turn that applies to points before the move.
AffineTransform turn(double tx, double ty, double angle) {
    return AffineTransform::identity().translated(tx, ty).rotated(angle);
}

TEST(TurnContextTest, ComposesTransformsAsImageFrameworksDo) {
    // (x, y) -> turned by the angle, then moved.
    const AffineTransform t = turn(10, 20, std::numbers::pi / 2);
    const double x = 3, y = 4;
    EXPECT_NEAR(t.a * x + t.c * y + t.tx, 10 - 4, 1e-9);
    EXPECT_NEAR(t.b * x + t.d * y + t.ty, 20 + 3, 1e-9);
    EXPECT_TRUE(AffineTransform::identity().isIdentity());
    EXPECT_FALSE(t.isIdentity());
}

TEST(TurnContextTest, RefusesTransformsThatDoNotMapThePictureOntoTheBuffer) {
    auto surface = Surface::create(packed(4, 2));
    auto context = TurnContext::create();
    const double pi = std::numbers::pi;
    struct Case {
        const char *what;
        AffineTransform transform;
        int width;
        int height;
    };
    AffineTransform mirror;
    mirror.a = -1;
    mirror.tx = 4;
    const Case cases[] = {
        {"a quarter turn into a buffer of the unturned size", turn(2, 0, pi / 2), 4, 2},
        {"a quarter turn moved the wrong way", turn(0, 0, pi / 2), 2, 4},
        {"a picture left partly outside", turn(1, 0, 0), 4, 2},
        {"an eighth of a turn", turn(0, 0, pi / 4), 4, 2},
        {"a mirror", mirror, 4, 2},
    };
    for (const Case &c : cases) {
        auto buffer = PixelBuffer::create(c.width, c.height);
        std::memset(buffer->baseAddress(), 0x11, buffer->bytesPerRow() * c.height);
        EXPECT_EQ(context->render(*surface, c.transform, *buffer), -EINVAL) << c.what;
        EXPECT_EQ(buffer->baseAddress()[0], 0x11) << c.what << ": drawn anyway";
    }
}

}  // namespace
