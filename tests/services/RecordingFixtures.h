#pragma once

// What recordings on the test services need around them, for the service tests and the
// benchmarks alike (no test framework here): an X client that paints the virtual display, and
// a listener that keeps the sound server's virtual microphone delivering in small blocks, and
// the caller's side of a TDRecorder's blocks; and a sound server of the caller's own.

#include <stdlib.h>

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
#include "tests/support/ScreenPainter.h"
#include "tests/support/TestSupport.h"

namespace recording_fixtures {

using Painter = testing_support::ScreenPainter;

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
// The source tree, for scripts/. Builds may make __FILE__ relative, so the tests are told.
inline std::filesystem::path sourceDir() {
#ifdef PIVORA_SOURCE_DIR
    return PIVORA_SOURCE_DIR;
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
#endif
}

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
        const auto script = sourceDir() / "scripts" / "sound-server";
        return std::system(("'" + script.string() + "' " + command + " '" + dir_ + "'").c_str());
    }

    std::string dir_;
    std::string address_;
};

// A virtual display of the caller's own, started and stopped with scripts/virtual-display.
// Stopping it ends its X server the way a session ends one, which removes its framebuffer
// file.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const std::string &geometry) {
        char pattern[] = "/tmp/pivora-display-XXXXXX";
        if (!mkdtemp(pattern)) {
            return;
        }
        dir_ = pattern;
        if (run("start '" + dir_ + "' " + geometry) != 0) {
            return;
        }
        std::ifstream env(dir_ + "/display.env");
        std::string line;
        while (std::getline(env, line)) {
            if (line.rfind("DISPLAY=", 0) == 0) {
                display_ = line.substr(std::string("DISPLAY=").size());
            } else if (line.rfind("PIVORA_FRAMEBUFFER=", 0) == 0) {
                framebuffer_ = line.substr(std::string("PIVORA_FRAMEBUFFER=").size());
            }
        }
    }
    ~PrivateDisplay() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool ready() const { return !display_.empty() && !framebuffer_.empty(); }
    const std::string &display() const { return display_; }
    const std::string &framebuffer() const { return framebuffer_; }
    int stop() { return dir_.empty() ? 0 : run("stop '" + dir_ + "'"); }

private:
    static int run(const std::string &arguments) {
        const auto script = sourceDir() / "scripts" / "virtual-display";
        return std::system(("'" + script.string() + "' " + arguments + " >/dev/null").c_str());
    }

    std::string dir_;
    std::string display_;
    std::string framebuffer_;
};

// Sets an environment variable while it lives (nullptr: unset), then puts the old value back.
class EnvOverride {
public:
    EnvOverride(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            saved_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvOverride() {
        if (saved_) {
            setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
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
