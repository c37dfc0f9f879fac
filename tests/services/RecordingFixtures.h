#pragma once

// What recordings on the test services need around them, for the service tests and the
// benchmarks alike (no test framework here): an X client that paints the virtual display, and
// a listener that keeps the sound server's virtual microphone delivering in small blocks, and
// the caller's side of a TDRecorder's blocks; and a sound server of the caller's own.

#include <stdlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioInputQueue.h"
#include "platform/dispatch/Dispatch.h"
#include "recorder/TDRecorder.h"
#include "tests/support/TestSupport.h"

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
        status_ = AudioInputQueue::create(format, heard, &queue_);
        for (int i = 0; status_ == 0 && i < 3; ++i) {
            AudioInputBuffer *buffer = nullptr;
            status_ = queue_->allocateBuffer(4096, &buffer);
            if (status_ == 0) {
                status_ = queue_->enqueueBuffer(buffer);
            }
        }
        if (status_ == 0) {
            status_ = queue_->start();
        }
    }

    // 0 once listening; otherwise the first failing call's status.
    int status() const { return status_; }
    int deliveries() const { return deliveries_; }

    // True once the sink delivers in small blocks; false after ten seconds without.
    bool hearing() {
        return status_ == 0 && testing_support::waitFor([this] { return deliveries_ >= 3; }, 10.0);
    }

private:
    std::atomic<int> deliveries_{0};
    int status_ = -1;
    std::unique_ptr<AudioInputQueue> queue_;  // declared last: joins its thread first
};

// A sound server of the caller's own, started and stopped with scripts/sound-server.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        char pattern[] = "/tmp/pivora-snd-XXXXXX";
        if (!mkdtemp(pattern)) {
            return;
        }
        dir_ = pattern;
        if (run("start") != 0) {
            return;
        }
        std::ifstream env(dir_ + "/sound.env");
        std::string line;
        while (std::getline(env, line)) {
            if (line.rfind("PULSE_SERVER=", 0) == 0) {
                address_ = line.substr(std::string("PULSE_SERVER=").size());
            }
        }
    }
    ~PrivateSoundServer() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    bool ready() const { return !address_.empty(); }
    const std::string &address() const { return address_; }
    int stop() { return dir_.empty() ? 0 : run("stop"); }
    // pactl against this server.
    int pactl(const std::string &args) const {
        return std::system(
            ("PULSE_SERVER='" + address_ + "' pactl " + args + " >/dev/null").c_str());
    }

private:
    int run(const char *command) const {
        // From the build's own source folder: __FILE__ may be relative to where it was compiled.
        const auto script = std::filesystem::path(PIVORA_SOURCE_DIR) / "scripts" / "sound-server";
        return std::system(("'" + script.string() + "' " + command + " '" + dir_ + "'").c_str());
    }

    std::string dir_;
    std::string address_;
};

// Points this process's sound clients at another server while it lives.
class PulseServerOverride {
public:
    explicit PulseServerOverride(const std::string &address) {
        if (const char *value = std::getenv("PULSE_SERVER")) {
            saved_ = value;
        }
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~PulseServerOverride() {
        if (saved_) {
            setenv("PULSE_SERVER", saved_->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }
    PulseServerOverride(const PulseServerOverride &) = delete;
    PulseServerOverride &operator=(const PulseServerOverride &) = delete;

private:
    std::optional<std::string> saved_;
};

constexpr double kBlockBound = 30;  // seconds any awaited recorder block may take

// What reached the caller's blocks, in order.
struct Events {
    std::vector<std::string> seen;
    bool prepared = false;
    bool completed = false;
    bool failed = false;

    TDRecorder::ErrorBlock errorBlock() {
        return [this](std::shared_ptr<TDRecorder>, ErrorPtr error) {
            failed = true;
            seen.push_back("error " + error->domain() + " " + std::to_string(error->code()));
        };
    }
    TDRecorder::Block preparedBlock() {
        return [this](std::shared_ptr<TDRecorder>) {
            prepared = true;
            seen.push_back("prepared");
        };
    }
    TDRecorder::Block completeBlock() {
        return [this](std::shared_ptr<TDRecorder>) {
            completed = true;
            seen.push_back("complete");
        };
    }
};

// The length of the recording is the behaviour under test; the main queue keeps running.
inline void recordFor(double seconds) {
    MainLoop::runUntil([] { return false; }, seconds);
}

// True once the success block ran; false on the error block or the bound.
inline bool prepare(TDRecorder &recorder, Events &events) {
    recorder.prepareWithSuccessfulBlock(events.preparedBlock());
    MainLoop::runUntil([&] { return events.prepared || events.failed; }, kBlockBound);
    return events.prepared;
}

inline bool stop(TDRecorder &recorder, Events &events) {
    recorder.stopWithCompleteBlock(events.completeBlock());
    return MainLoop::runUntil([&] { return events.completed; }, kBlockBound);
}

}  // namespace recording_fixtures
