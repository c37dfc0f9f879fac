#pragma once

// The short recordings that the media benchmarks describe: two seconds of 320x240 H.264 and
// AAC. FFmpeg's command line makes ten different ones; the rest are copies under other names.
//
// PIVORA_BENCH_RECORDINGS sets how many recordings (default 1000).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "tests/support/TempFolder.h"

namespace bench_support {

inline int recordingCount() {
    const char *text = std::getenv("PIVORA_BENCH_RECORDINGS");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 1000;
}

// The folder of the recordings (and nothing else), made on first use; empty when they could
// not be made.
inline const std::string &recordingsFolder() {
    static testing_support::TempFolder sources("pivora-bench-sources");
    static testing_support::TempFolder folder("pivora-bench-recordings");
    static const std::string made = []() -> std::string {
        if (sources.path().empty() || folder.path().empty()) {
            return {};
        }
        constexpr int kDistinct = 10;
        for (int i = 0; i < kDistinct; ++i) {
            const std::string pattern =
                "testsrc2=size=320x240:rate=30:duration=2,hue=h=" + std::to_string(i * 30);
            if (!runProgram({"ffmpeg",
                             "-nostdin",
                             "-hide_banner",
                             "-loglevel",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             pattern,
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:sample_rate=44100:duration=2",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-g",
                             "30",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "96k",
                             "-metadata",
                             "title=Recording " + std::to_string(i),
                             sources.path("source" + std::to_string(i) + ".mp4")})) {
                return {};
            }
        }
        std::error_code error;
        for (int i = 0; i < recordingCount() && !error; ++i) {
            std::filesystem::copy_file(
                sources.path("source" + std::to_string(i % kDistinct) + ".mp4"),
                folder.path("recording" + std::to_string(i) + ".mp4"), error);
        }
        return error ? std::string() : folder.path();
    }();
    return made;
}

// The recordings' paths, in name order; empty when they could not be made.
inline const std::vector<std::string> &recordings() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> paths;
        const std::string &folder = recordingsFolder();
        for (int i = 0; !folder.empty() && i < recordingCount(); ++i) {
            paths.push_back(folder + "/recording" + std::to_string(i) + ".mp4");
        }
        return paths;
    }();
    return files;
}

}  // namespace bench_support
