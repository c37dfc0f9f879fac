/*
 * Builds the media files the benchmarks read, once per process, and silences output while they
 * run. The first call to recordings() runs FFmpeg ten times to make distinct sources, then copies
 * them round-robin up to recordingCount() files. Later calls return the same cached vector. Any
 * failure gives an empty vector, never a partial one. QuietOutput sends standard output and the
 * log sink to nothing for its lifetime, and restores both when it is destroyed.
 */
#pragma once

// The short recordings the media benchmarks read: two seconds of 320x240 H.264 and AAC each
// (FFmpeg's command line makes ten different ones; the rest are copies under other names),
// made once per run. PIVORA_BENCH_RECORDINGS sets how many (default 1000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchProcess.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempFolder.h"

namespace bench_support {

namespace fs = std::filesystem;

inline int recordingCount() {
    const char *text = std::getenv("PIVORA_BENCH_RECORDINGS");
    // A missing, non-numeric, zero or negative value falls back to 1000: "abc" parses as 0.
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 1000;
}

// The recordings, made on first use; empty when they could not be made.
inline const std::vector<std::string> &recordings() {
    // Static, so the folder and its files last for the whole run. It is constructed before the
    // list, so it is destroyed after it.
    static testing_support::TempFolder folder("pivora-recordings-bench");
    static const std::vector<std::string> files = [] {
        std::vector<std::string> made;
        if (folder.path().empty()) {
            return made;
        }
        constexpr int kDistinct = 10;
        for (int i = 0; i < kDistinct; ++i) {
            const std::string file = folder.path("source" + std::to_string(i) + ".mp4");
            const std::string pattern =
                "testsrc2=size=320x240:rate=30:duration=2,hue=h=" + std::to_string(i * 30);
            if (!bench_support::runProgram({"ffmpeg",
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
                                            file})) {
                // One failed encode discards the whole set, including sources already made.
                return std::vector<std::string>();
            }
        }
        std::error_code error;
        for (int i = 0; i < recordingCount() && !error; ++i) {
            const std::string file = folder.path("recording" + std::to_string(i) + ".mp4");
            fs::copy_file(folder.path("source" + std::to_string(i % kDistinct) + ".mp4"), file,
                          error);
            made.push_back(file);
        }
        return error ? std::vector<std::string>() : made;
    }();
    return files;
}

// Standard output, where the extractor logs each step, goes to /dev/null while this lives, and
// so do the extractor's log lines.
class QuietOutput {
public:
    QuietOutput() : sink_(setLogSink([](const std::string &) {})) {
        // Flushed before the swap, so text already buffered reaches the real output rather than
        // /dev/null.
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, standard output is left as it is.
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietOutput() {
        setLogSink(sink_);
        // Flushed while still redirected, so text written while quiet goes to /dev/null and does
        // not appear after the restore.
        fflush(stdout);
        // If dup failed at construction, saved_ is -1 and standard output is never restored.
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }

private:
    LogSink sink_;
    int saved_ = -1;
};

}  // namespace bench_support
