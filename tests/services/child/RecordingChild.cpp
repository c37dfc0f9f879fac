// A screen-and-microphone recording in a process of its own, for the tests that kill it or
// fill its disk (the services' display and sound server, from the environment):
//
//   pivora-recording-child OUTPUT [--seconds N] [--disk-size SIZE --copy-to FILE]
//
// Opens OUTPUT itself (never overwriting) and hands the recorder its descriptor, as the host
// does. Keeps the screen busy with noise, so the movie grows fast, and records until an error
// comes (then stops) or it is killed; never longer than N seconds (60). With --disk-size, OUTPUT's
// folder is first covered, in a mount namespace of this process alone, by a tmpfs of that size
// ("3m"), and after the stop the file is copied to FILE, outside it.
//
// One line per event on standard output (everything else goes to standard error): "started", "error
// DOMAIN CODE AT" (AT: seconds since started), "complete".

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "recorder/TDRecorder.h"
#include "tests/services/RecordingFixtures.h"

namespace {

using recording_fixtures::Painter;
using recording_fixtures::SinkListener;
using Clock = std::chrono::steady_clock;

// The events' channel: standard output as it was given. The engine's own lines go to standard
// error instead.
FILE *gEvents = nullptr;

void say(const std::string &line) {
    std::fprintf(gEvents, "%s\n", line.c_str());
    std::fflush(gEvents);
}

bool writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// A mount of this process alone: no other process sees the small disk, and it goes with us.
bool mountSmallDisk(const std::string &folder, const std::string &size) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount, a user namespace of our own gives it.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            std::perror("unshare");
            return false;
        }
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        std::perror("mount");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT [--seconds N] [--disk-size SIZE --copy-to FILE]\n",
                     argv[0]);
        return 2;
    }
    gEvents = fdopen(dup(STDOUT_FILENO), "w");
    if (!gEvents || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return 2;
    }
    const std::string output = argv[1];
    std::string diskSize;
    std::string copyTo;
    int seconds = 60;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--disk-size") == 0) {
            diskSize = argv[i + 1];
        } else if (std::strcmp(argv[i], "--copy-to") == 0) {
            copyTo = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        }
    }
    // Before any thread: a namespace cannot be entered by a process that has more than one.
    if (!diskSize.empty() &&
        !mountSmallDisk(std::filesystem::path(output).parent_path().string(), diskSize)) {
        return 3;
    }

    Painter painter;
    SinkListener listener;
    if (!painter.connected() || !listener.hearing()) {
        std::fprintf(stderr, "no display or no sound\n");
        return 4;
    }
    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(
        Url::fileURLWithPath(output));
    config->setOutputDescriptor(
        open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (config->outputDescriptor() < 0) {
        std::perror(output.c_str());
        return 5;
    }

    Clock::time_point started{};
    bool failed = false;
    bool prepared = false;
    bool completed = false;
    auto recorder =
        TDRecorder::initWithConfigure(config, [&](std::shared_ptr<TDRecorder>, ErrorPtr error) {
            const double at = std::chrono::duration<double>(Clock::now() - started).count();
            char line[160];
            std::snprintf(line, sizeof line, "error %s %d %.2f", error->domain().c_str(),
                          error->code(), prepared ? at : 0.0);
            say(line);
            failed = true;
        });
    if (!recorder) {
        return 6;
    }
    recorder->prepareWithSuccessfulBlock([&](std::shared_ptr<TDRecorder>) { prepared = true; });
    MainLoop::runUntil([&] { return prepared || failed; }, 30);
    if (!prepared || !recorder->start()) {
        return 7;
    }
    started = Clock::now();
    say("started");

    std::mt19937 random(7);
    while (!failed && Clock::now() - started < std::chrono::seconds(seconds)) {
        for (int i = 0; i < 200; ++i) {
            const int w = 16 + static_cast<int>(random() % 64);
            const int h = 16 + static_cast<int>(random() % 64);
            painter.rectangle(static_cast<int>(random() % painter.width()),
                              static_cast<int>(random() % painter.height()), w, h,
                              random() & 0xFFFFFF);
        }
        MainLoop::runUntil([] { return false; }, 0.02);
    }
    recorder->stopWithCompleteBlock([&](std::shared_ptr<TDRecorder>) { completed = true; });
    MainLoop::runUntil([&] { return completed; }, 30);
    recorder.reset();
    if (!completed) {
        return 8;
    }
    say("complete");
    if (!copyTo.empty()) {
        std::error_code error;
        std::filesystem::copy_file(output, copyTo, error);
        if (error) {
            std::fprintf(stderr, "copy: %s\n", error.message().c_str());
            return 9;
        }
    }
    return 0;
}
