#pragma once

// The screen grabber: a picture of the whole display as a BGRA pixel buffer, turned to the
// requested orientation when needed. Two ways reach the display, chosen for the whole process
// by setUseJailbreakTweak: the display's framebuffer (default) or the X server rendering its
// root window into a surface of ours.
//
// Threads: a grabber is used by one thread at a time. The frame-grab loop's queue grabs with
// it; rotate-tag queries make and drop a grabber of their own on the worker's threads. The
// static functions may be called from any thread.
// Ownership: each grab gives the caller a new reference. A picture that was not turned wraps
// the live framebuffer or the one render surface, so its pixels may change until it has been
// consumed; turned pictures are copies from a pool.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/video/Framebuffer.h"
#include "platform/video/Image.h"
#include "platform/video/MainScreen.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/RenderServer.h"
#include "platform/video/Surface.h"
#include "platform/video/TurnContext.h"

// The transform rule for display code d, requested code o and a framebuffer of width x
// height: true when the picture is to be turned, with the transform that maps the display's
// picture onto the turned frame and the degrees it turns by. Otherwise false, the identity
// and 0.
bool TDScreenCalcTransform(int32_t displayCode, int32_t orientation, double width, double height,
                           AffineTransform *transform, int32_t *rotation);

class TDScreen {
public:
    // YES: the X server renders the display; NO: the framebuffer.
    static void setUseJailbreakTweak(bool use);
    static bool useJailbreakTweak();

    // A grabber for an orientation code, or nullptr when the screen has a zero side.
    static std::shared_ptr<TDScreen> screenWithOrientaion(int32_t orientation);
    // The movie's rotate tag in degrees for an orientation code.
    static int32_t calcRotaionByOrientaion(int32_t orientation);
    // Pixels of the main screen that the current way reads.
    static ScreenSize getFramebufferSize();

    ~TDScreen();
    TDScreen(const TDScreen &) = delete;
    TDScreen &operator=(const TDScreen &) = delete;

    // The display's picture now, or nullptr.
    PixelBufferRef createCurrent();
    // True once a grab found the display gone for good: its X server no longer answers, or its
    // framebuffer file was removed. Every grab fails from then on.
    bool sourceLost() const { return sourceLost_; }
    // The framebuffer way.
    PixelBufferRef createCurrent3();
    SurfaceRef createCurrentSurface3();
    // The render-server way.
    PixelBufferRef createCurrent5();
    SurfaceRef createCurrentSurface5();
    // The common last step: wrap the surface, or turn it into a pooled buffer.
    PixelBufferRef createCVPixelBufferFromIOSurface(const SurfaceRef &surface);

    // The window system's picture of the screen, fetched without shared memory, unturned and
    // at the screen's own size; nullptr (logged) when there is none.
    PixelBufferRef createCurrent1();

    // Pixel buffers from images. Each gives nullptr for an image that does not hold together.
    // Over the image's own pixels, no copy; the buffer keeps them alive.
    PixelBufferRef cgImage2cvPixelBufferFaster1(const Image &image);
    // A new 1536 x 2048 buffer with the image at its own size in the bottom-left corner, where
    // the turn's coordinates have their origin; the rest clear; what does not fit is cut off.
    PixelBufferRef cgImage2cvPixelBufferFaster2(const Image &image);
    // A new buffer of the image's size holding the image turned by 180 degrees.
    PixelBufferRef cgImage2cvPixelBufferFaster3(const Image &image);
    // Over the image's own pixels with its bytes per row, as Faster1.
    PixelBufferRef cgImage2cvPixelBufferFaster4(const Image &image);

    int32_t orientation() const { return orientation_; }
    int32_t originalOrientaion() const { return originalOrientaion_; }
    int32_t rotation() const { return rotation_; }
    const PixelBufferAttributes &attributes() const { return attributes_; }
    // Present only when frames are turned.
    const std::shared_ptr<TurnContext> &ciContext() const { return ciContext_; }
    ScreenSize size() const { return size_; }
    ScreenSize originalSize() const { return originalSize_; }
    const AffineTransform &transform() const { return transform_; }

    struct PrivateTag {};
    explicit TDScreen(PrivateTag) {}

private:
    int32_t orientation_ = 0;
    int32_t originalOrientaion_ = 0;
    int32_t rotation_ = 0;
    PixelBufferAttributes attributes_;
    std::shared_ptr<TurnContext> ciContext_;
    ScreenSize size_;
    ScreenSize originalSize_;
    AffineTransform transform_;
    // Opened on the first grab that needs them and kept until the grabber goes, so a recording
    // holds one of each.
    std::shared_ptr<Framebuffer> framebuffer_;
    std::shared_ptr<RenderServer> renderServer_;
    bool sourceLost_ = false;
};
