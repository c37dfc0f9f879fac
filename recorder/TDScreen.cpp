#include "recorder/TDScreen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/ScreenSurface.h"

namespace {

std::atomic<bool> gUseJailbreakTweak{false};

// What lives for the process: the surface the X server renders into and the pool of turned
// frames. Loops of two recordings may overlap briefly, hence the lock.
struct ProcessWide {
    std::mutex mutex;
    SurfaceRef renderSurface;
    std::shared_ptr<PixelBufferPool> pool;
};

ProcessWide &processWide() {
    // Never freed: a grab still running at exit finds it intact.
    static ProcessWide *const instance = new ProcessWide;
    return *instance;
}

bool isUpright(int32_t code) {
    return code == 1 || code == 4;
}

bool isSideways(int32_t code) {
    return code == 2 || code == 3;
}

// The render surface, remade when a grabber of another size needs it: a surface of the old
// size would never match the display again.
SurfaceRef renderSurfaceOfSize(int width, int height) {
    ProcessWide &shared = processWide();
    std::lock_guard lock(shared.mutex);
    if (!shared.renderSurface || shared.renderSurface->width() != width ||
        shared.renderSurface->height() != height) {
        const size_t bytesPerRow = static_cast<size_t>(width) * 4;
        shared.renderSurface = Surface::create(SurfaceProperties{
            .bytesPerElement = 4,
            .bytesPerRow = bytesPerRow,
            .width = width,
            .height = height,
            .pixelFormat = kPixelFormat32BGRA,
            .allocSize = bytesPerRow * static_cast<size_t>(height),
        });
    }
    return shared.renderSurface;
}

// The pool of turned frames, remade when a grabber needs another size: buffers of the old
// size would not hold the new frames.
// The fixed picture size of cgImage2cvPixelBufferFaster2.
constexpr int kFixedImageWidth = 1536;
constexpr int kFixedImageHeight = 2048;

PixelBufferRef bufferOverImage(const Image &image) {
    if (!image.holdsTogether()) {
        return nullptr;
    }
    return PixelBuffer::createWithBytes(image.width, image.height, image.bytesPerRow,
                                        image.pixels->data(), image.pixels);
}

std::shared_ptr<PixelBufferPool> poolFor(const PixelBufferAttributes &attributes) {
    ProcessWide &shared = processWide();
    std::lock_guard lock(shared.mutex);
    if (!shared.pool || shared.pool->width() != attributes.width ||
        shared.pool->height() != attributes.height) {
        shared.pool = PixelBufferPool::create(attributes);
    }
    return shared.pool;
}

}  // namespace

bool TDScreenCalcTransform(int32_t displayCode, int32_t orientation, double width, double height,
                           AffineTransform *transform, int32_t *rotation) {
    *transform = AffineTransform::identity();
    *rotation = 0;
    if (orientation == 0 || displayCode == 0 || orientation == displayCode) {
        return false;
    }
    if (displayCode != 1 && displayCode != 2) {
        logLine("TODO: Your divice is in NEW surface mode!");
        return false;
    }
    struct Row {
        int32_t display;
        int32_t orientation;
        int32_t rotation;
        double tx;
        double ty;
        double angle;
    };
    constexpr double pi = std::numbers::pi;
    const Row rows[] = {
        {1, 4, 180, width, height, pi}, {1, 3, 90, height, 0, pi / 2},
        {1, 2, -90, 0, width, -pi / 2}, {2, 4, -90, 0, width, -pi / 2},
        {2, 3, 180, width, height, pi}, {2, 1, 90, height, 0, pi / 2},
    };
    for (const Row &row : rows) {
        if (row.display == displayCode && row.orientation == orientation) {
            *transform = AffineTransform::identity().translated(row.tx, row.ty).rotated(row.angle);
            *rotation = row.rotation;
            return true;
        }
    }
    // A code outside the table has no turn: left unturned rather than drawn half outside
    // the frame.
    return false;
}

void TDScreen::setUseJailbreakTweak(bool use) {
    gUseJailbreakTweak = use;
}

bool TDScreen::useJailbreakTweak() {
    return gUseJailbreakTweak;
}

ScreenSize TDScreen::getFramebufferSize() {
    const ScreenSize bounds = MainScreen::bounds(
        gUseJailbreakTweak ? MainScreen::Display::RenderServer : MainScreen::Display::Framebuffer);
    const double scale = MainScreen::scale();
    return {bounds.width * scale, bounds.height * scale};
}

std::shared_ptr<TDScreen> TDScreen::screenWithOrientaion(int32_t orientation) {
    logLine("SCREEN CAPTURE ALLOC.");
    const ScreenSize original = getFramebufferSize();
    if (original.width == 0 || original.height == 0) {
        return nullptr;
    }
    auto screen = std::make_shared<TDScreen>(PrivateTag{});
    screen->originalSize_ = original;
    screen->orientation_ = orientation;
    screen->originalOrientaion_ = original.width < original.height ? 1 : 2;
    const int32_t display = screen->originalOrientaion_;
    const bool sameKind = (isUpright(orientation) && isUpright(display)) ||
                          (isSideways(orientation) && isSideways(display));
    screen->size_ =
        orientation == 0 || sameKind ? original : ScreenSize{original.height, original.width};
    screen->attributes_ = PixelBufferAttributes{.pixelFormat = kPixelFormat32BGRA};
    // Turns are done in software, so a context is made whenever a turn is asked for.
    if (TDScreenCalcTransform(display, orientation, original.width, original.height,
                              &screen->transform_, &screen->rotation_)) {
        screen->ciContext_ = TurnContext::create();
    }
    if (!screen->ciContext_) {
        screen->size_ = screen->originalSize_;
        screen->orientation_ = screen->originalOrientaion_;
    }
    return screen;
}

int32_t TDScreen::calcRotaionByOrientaion(int32_t orientation) {
    const auto screen = screenWithOrientaion(orientation);
    const int32_t rotation = screen ? screen->rotation() : 0;
    return rotation > 0 ? 360 - rotation : -rotation;
}

TDScreen::~TDScreen() {
    logLine("TDScreen DEALLOC!");
}

PixelBufferRef TDScreen::createCurrent() {
    return gUseJailbreakTweak ? createCurrent5() : createCurrent3();
}

SurfaceRef TDScreen::createCurrentSurface3() {
    if (sourceLost_) {
        return nullptr;
    }
    if (!framebuffer_) {
        framebuffer_ = Framebuffer::open();
    }
    if (!framebuffer_) {
        return nullptr;
    }
    // The mapping outlives the display; what it shows then is only the last picture.
    if (framebuffer_->gone()) {
        logLine("TDScreen: the framebuffer went away");
        sourceLost_ = true;
        return nullptr;
    }
    return framebuffer_->layerDefaultSurface(0);
}

PixelBufferRef TDScreen::createCurrent3() {
    const SurfaceRef surface = createCurrentSurface3();
    if (!surface) {
        return nullptr;
    }
    return createCVPixelBufferFromIOSurface(surface);
}

SurfaceRef TDScreen::createCurrentSurface5() {
    const SurfaceRef surface = renderSurfaceOfSize(static_cast<int>(originalSize_.width),
                                                   static_cast<int>(originalSize_.height));
    if (!surface) {
        return nullptr;
    }
    if (sourceLost_) {
        return nullptr;
    }
    if (!renderServer_ || !renderServer_->connected()) {
        const bool broken = renderServer_ != nullptr;
        std::string why;
        renderServer_ = RenderServer::connect(&why);
        // A connection that broke and cannot be made again: the server has ended.
        if (!renderServer_ && broken) {
            logLine("TDScreen: the X server went away: %s", why.c_str());
            sourceLost_ = true;
        }
    }
    if (!renderServer_) {
        return nullptr;
    }
    surface->lock(0);
    const int result = renderServer_->renderDisplay(*surface);
    surface->unlock(kSurfaceLockReadOnly);
    return result == 0 ? surface : nullptr;
}

PixelBufferRef TDScreen::createCurrent5() {
    const SurfaceRef surface = createCurrentSurface5();
    if (!surface) {
        return nullptr;
    }
    return createCVPixelBufferFromIOSurface(surface);
}

PixelBufferRef TDScreen::createCVPixelBufferFromIOSurface(const SurfaceRef &surface) {
    if (!surface) {
        return nullptr;
    }
    PixelBufferRef buffer;
    surface->lock(kSurfaceLockReadOnly);
    if (!ciContext_) {
        // A picture of another size than the grabber's would not fit what the encoder was
        // set up for.
        const bool fits = surface->width() == static_cast<int>(originalSize_.width) &&
                          surface->height() == static_cast<int>(originalSize_.height);
        const int ret =
            fits ? PixelBufferCreateWithSurface(surface, attributes_, &buffer) : -EINVAL;
        if (ret != 0 || !buffer) {
            logLine("CVPixelBufferCreateWithIOSurface failed! ret = %d", ret);
            buffer = nullptr;
        }
    } else {
        PixelBufferAttributes poolAttributes = attributes_;
        poolAttributes.width = static_cast<int>(size_.width);
        poolAttributes.height = static_cast<int>(size_.height);
        const auto pool = poolFor(poolAttributes);
        if (pool && pool->createPixelBuffer(&buffer) == 0 &&
            ciContext_->render(*surface, transform_, *buffer) != 0) {
            // Not drawn: a stale pooled picture must not go out as this frame.
            buffer = nullptr;
        }
    }
    surface->unlock(kSurfaceLockReadOnly);
    return buffer;
}

PixelBufferRef TDScreen::createCurrent1() {
    PixelBufferRef buffer;
    // No surface is refused by the wrap, so it is logged like any other failure.
    const int ret = PixelBufferCreateWithSurface(
        ScreenSurface::create(), PixelBufferAttributes{.pixelFormat = kPixelFormat32BGRA}, &buffer);
    if (ret != 0 || !buffer) {
        logLine("CVPixelBufferCreateWithIOSurface failed! ret = %d", ret);
        return nullptr;
    }
    return buffer;
}

PixelBufferRef TDScreen::cgImage2cvPixelBufferFaster1(const Image &image) {
    return bufferOverImage(image);
}

PixelBufferRef TDScreen::cgImage2cvPixelBufferFaster2(const Image &image) {
    if (!image.holdsTogether()) {
        return nullptr;
    }
    PixelBufferRef buffer = PixelBuffer::create(kFixedImageWidth, kFixedImageHeight);
    if (!buffer) {
        logLine("Failed to create pixel buffer");
        return nullptr;
    }
    // Drawn from the bottom-left corner: the image's bottom row lands on the buffer's, and
    // rows above the buffer's top or columns past its right edge are cut off. The buffer's
    // byte order is kept, so the colours come out as they went in.
    const int columns = std::min(image.width, kFixedImageWidth);
    const int rows = std::min(image.height, kFixedImageHeight);
    for (int row = 0; row < rows; ++row) {
        const int source = image.height - rows + row;
        const int target = kFixedImageHeight - rows + row;
        std::memcpy(buffer->baseAddress() + static_cast<size_t>(target) * buffer->bytesPerRow(),
                    image.pixelAt(0, source), static_cast<size_t>(columns) * 4);
    }
    return buffer;
}

PixelBufferRef TDScreen::cgImage2cvPixelBufferFaster3(const Image &image) {
    if (!image.holdsTogether()) {
        return nullptr;
    }
    PixelBufferRef buffer = PixelBuffer::create(image.width, image.height);
    if (!buffer) {
        return nullptr;
    }
    // Flipped top to bottom and left to right: pixel (x, y) goes to (w - 1 - x, h - 1 - y).
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *source = image.pixelAt(0, y);
        uint8_t *row = buffer->baseAddress() +
                       static_cast<size_t>(image.height - 1 - y) * buffer->bytesPerRow();
        for (int x = 0; x < image.width; ++x) {
            std::memcpy(row + static_cast<size_t>(image.width - 1 - x) * 4,
                        source + static_cast<size_t>(x) * 4, 4);
        }
    }
    return buffer;
}

PixelBufferRef TDScreen::cgImage2cvPixelBufferFaster4(const Image &image) {
    return bufferOverImage(image);
}
