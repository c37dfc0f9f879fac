#pragma once

// What recordings on the test services need around them, for the service tests and the
// benchmarks alike (no test framework here): an X client that paints the virtual display, and
// a listener that keeps the sound server's virtual microphone delivering in small blocks.

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/audio/AudioInputQueue.h"

namespace recording_fixtures {

// An X client of its own: a window over the whole screen, on top, that it paints. One thread
// uses it at a time.
class Painter {
public:
    // The display named by DISPLAY.
    Painter() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            return;
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {0, 1};  // background pixel, override-redirect
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                          static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
        xcb_map_window(connection_, window_);
        sync();
    }
    ~Painter() { xcb_disconnect(connection_); }
    Painter(const Painter &) = delete;
    Painter &operator=(const Painter &) = delete;

    bool connected() const { return window_ != 0 && !xcb_connection_has_error(connection_); }
    int width() const { return width_; }
    int height() const { return height_; }

    void fill(uint32_t rgb) { rectangle(0, 0, width_, height_, rgb); }

    // The top-left quarter in one colour, the rest in another: a picture that shows whether
    // it was turned or mirrored on its way.
    void quarter(uint32_t topLeft, uint32_t rest) {
        fill(rest);
        rectangle(0, 0, width_ / 2, height_ / 2, topLeft);
    }

    // Drawn once this returns.
    void rectangle(int x, int y, int w, int h, uint32_t rgb) {
        const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                                static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &r);
        sync();
    }

private:
    // A round trip: once it returns, the server has drawn everything asked before it.
    void sync() {
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t *connection_ = nullptr;
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    int width_ = 0;
    int height_ = 0;
};

// Listens to the source PIVORA_AUDIO_SOURCE names (the tone's sink monitor). While only the
// tone plays, the null sink renders up to two seconds at a time, and a stream that joins or
// resumes on its monitor hears nothing until the next render; with a listener it renders in
// small blocks, as a microphone delivers, so a recording's sound follows its start and resume.
class SinkListener {
public:
    SinkListener() {
        const AudioStreamBasicDescription format{
            .sampleRate = 44100,
            .formatID = kAudioFormatLinearPCM,
            .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
            .bytesPerPacket = 4,
            .framesPerPacket = 1,
            .bytesPerFrame = 4,
            .channelsPerFrame = 2,
            .bitsPerChannel = 16,
        };
        auto heard = [this](AudioInputQueue &queue, AudioInputBuffer *buffer,
                            const AudioInputTimeStamp &, uint32_t) {
            ++deliveries_;
            queue.enqueueBuffer(buffer);
        };
        if (AudioInputQueue::create(format, heard, &queue_) < 0) {
            return;
        }
        for (int i = 0; i < 3; ++i) {
            AudioInputBuffer *buffer = nullptr;
            if (queue_->allocateBuffer(4096, &buffer) < 0 || queue_->enqueueBuffer(buffer) < 0) {
                return;
            }
        }
        started_ = queue_->start() == 0;
    }

    // True once the sink delivers in small blocks; false after ten seconds without.
    bool hearing() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started_ && deliveries_ < 3) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return started_;
    }

private:
    std::atomic<int> deliveries_{0};
    bool started_ = false;
    std::unique_ptr<AudioInputQueue> queue_;  // declared last: joins its thread first
};

}  // namespace recording_fixtures
