#pragma once

// What the recording benchmarks record from: a virtual display and a sound server of their own,
// started with scripts/, and FFmpeg's command-line recorder of the two.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchProcess.h"

namespace bench_support {

// The repository's scripts folder. Not from __FILE__, which may be relative to where the file
// was compiled.
inline std::string scriptsFolder() {
    return (std::filesystem::path(PIVORA_SOURCE_DIR) / "scripts").string();
}

inline int runScript(const std::vector<std::string> &args, const std::string &log) {
    return Child::spawn(args, log).wait(60, nullptr);
}

// Lines of a "KEY=value" file.
inline std::vector<std::pair<std::string, std::string>> readEnvFile(const std::string &path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) {
            out.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return out;
}

// A virtual display of the size and a sound server, private to a temporary folder, with their
// variables in this process's environment while they run.
class Services {
public:
    Services(int width, int height) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "pivora-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        const std::string scripts = scriptsFolder();
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        if (runScript({scripts + "/virtual-display", "start", dir_ + "/display", geometry},
                      dir_ + "/display.log") != 0) {
            why_ = "virtual-display did not start; see " + dir_ + "/display.log";
            return;
        }
        displayStarted_ = true;
        if (runScript({scripts + "/sound-server", "start", dir_ + "/sound"}, dir_ + "/sound.log") !=
            0) {
            why_ = "sound-server did not start; see " + dir_ + "/sound.log";
            return;
        }
        soundStarted_ = true;
        for (const std::string &file : {dir_ + "/display/display.env", dir_ + "/sound/sound.env"}) {
            for (const auto &[key, value] : readEnvFile(file)) {
                const char *old = std::getenv(key.c_str());
                saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
                setenv(key.c_str(), value.c_str(), 1);
            }
        }
        std::ifstream(dir_ + "/display/xvfb.pid") >> xvfbPid_;
        // While only the tone plays, the null sink renders up to two seconds at a time, and a
        // recorder that joins its monitor gets its first sound late and in lumps. A listener
        // in a process of its own (counted for no recorder) makes it deliver in small
        // blocks, as a microphone does, once the lump it is rendering has gone out.
        listener_ = Child::spawn({"parec", "--latency-msec=20", "-d", "vsink.monitor"},
                                 dir_ + "/listened.raw");
        if (!listener_.started() || !steady(dir_ + "/listened.raw")) {
            why_ = "parec (pulseaudio-utils) did not start listening";
            return;
        }
        ok_ = xvfbPid_ > 0;
    }
    ~Services() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
        listener_.wait(0, nullptr);
        const std::string scripts = scriptsFolder();
        if (soundStarted_) {
            runScript({scripts + "/sound-server", "stop", dir_ + "/sound"}, "/dev/null");
        }
        if (displayStarted_) {
            runScript({scripts + "/virtual-display", "stop", dir_ + "/display"}, "/dev/null");
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    Services(const Services &) = delete;
    Services &operator=(const Services &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &dir() const { return dir_; }

    // CPU seconds the X server has used so far.
    double xServerCpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(xvfbPid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            return 0;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        // After the name: state is field 3, utime 14 and stime 15.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) {
                utime = std::stoull(field);
            } else if (n == 15) {
                stime = std::stoull(field);
            }
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    // True once the listener's recording grows in small blocks, several in a row; false after
    // ten seconds without.
    static bool steady(const std::string &path) {
        using Clock = std::chrono::steady_clock;
        constexpr uintmax_t kSmall = 44100 * 4 / 10;  // under 0.1 s of 16-bit stereo
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        uintmax_t last = 0;
        int smallSteps = 0;
        while (smallSteps < 5) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(path, error);
            if (error || size == last) {
                continue;
            }
            smallSteps = last > 0 && size - last < kSmall ? smallSteps + 1 : 0;
            last = size;
        }
        return true;
    }

    std::string dir_;
    std::string why_;
    bool displayStarted_ = false;
    bool soundStarted_ = false;
    bool ok_ = false;
    long xvfbPid_ = 0;
    Child listener_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// FFmpeg's command-line recorder of the whole display (x11grab) and the virtual microphone
// (pulse) into the file: libx264 veryfast at the engine's bench rate, frame rate and key-frame
// interval, AAC sound. It stops after the seconds, or with no seconds when interrupted.
inline std::vector<std::string> ffmpegRecorder(int width, int height, const std::string &path,
                                               std::optional<double> seconds) {
    const char *display = std::getenv("DISPLAY");
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "warning",
                                     "-stats",
                                     "-y",
                                     "-f",
                                     "x11grab",
                                     "-framerate",
                                     "30",
                                     "-video_size",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-i",
                                     display ? display : ":0",
                                     "-f",
                                     "pulse",
                                     "-i",
                                     "vsink.monitor",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-b:v",
                                     "8M",
                                     "-g",
                                     "8",
                                     "-bf",
                                     "0",
                                     "-c:a",
                                     "aac",
                                     "-b:a",
                                     "64k"};
    if (seconds) {
        args.insert(args.end(), {"-t", std::to_string(*seconds)});
    }
    args.push_back(path);
    return args;
}

}  // namespace bench_support
