// Encoding speed of the engine's audio encoder table against FFmpeg's own command-line
// encoder on the same 30 s of PCM (44100 Hz stereo, 16-bit). Each iteration times both;
// "vs_ffmpeg" is FFmpeg's time over the table's (above 1: the table is faster). FFmpeg's time
// includes starting the process and reading the file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/BenchProcess.h"
#include "recorder/TDAudioEncoder.h"

namespace {

// Thirty seconds of 44100 Hz stereo is 1,323,000 sample frames, or 5,292,000 bytes of int16.
constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 30;

// A tone with a slow sweep and some noise, so the encoders have work to do.
const std::vector<int16_t> &pcm() {
    // Built once and shared, so both encoders see identical samples. The first call happens
    // through pcmFile() before the timed loop.
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> out(static_cast<size_t>(kSampleRate) * kSeconds * kChannels);
        uint32_t noise = 12345;
        double phase = 0;
        for (size_t i = 0; i < out.size() / kChannels; ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            // The frequency 300 + 200·sin(t) Hz sweeps from 100 to 500 Hz over 2π s. Adding
            // 2π·f/44100 each frame keeps the tone continuous while f changes.
            phase += 2 * std::numbers::pi * (300 + 200 * std::sin(t)) / kSampleRate;
            // A fixed-seed linear congruential step, so the PCM is the same on every run; unsigned
            // wraparound is well defined.
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.05;
            for (int c = 0; c < kChannels; ++c) {
                // Channel c is the tone shifted by c radians. The peak, (0.4 + 0.025)·32767 ≈
                // 13926, stays inside int16, so the cast cannot overflow.
                out[i * kChannels + static_cast<size_t>(c)] =
                    static_cast<int16_t>((0.4 * std::sin(phase + c) + n) * 32767);
            }
        }
        return out;
    }();
    return samples;
}

// The same PCM as a file in a private folder, removed at exit.
const std::string &pcmFile() {
    static const std::string path = [] {
        char folder[] = "/tmp/pivora-bench-XXXXXX";
        if (!mkdtemp(folder)) {
            return std::string();
        }
        std::string file = std::string(folder) + "/pcm.raw";
        std::FILE *f = std::fopen(file.c_str(), "wb");
        if (!f) {
            return std::string();
        }
        const std::vector<int16_t> &samples = pcm();
        const size_t written = std::fwrite(samples.data(), sizeof(int16_t), samples.size(), f);
        std::fclose(f);
        if (written != samples.size()) {
            return std::string();
        }
        // The atexit handler must be a captureless function, so the paths are kept in statics it
        // can reach. They are built before the handler is registered, so they outlive it.
        static const std::string cleanupFile = file;
        static const std::string cleanupFolder = folder;
        std::atexit([] {
            unlink(cleanupFile.c_str());
            rmdir(cleanupFolder.c_str());
        });
        return file;
    }();
    return path;
}

// Seconds the table takes for the whole PCM; negative on failure.
double encodeWithTable(int codecIndex) {
    const auto start = std::chrono::steady_clock::now();
    void *ctx = TDAudioEncoderTable.alloc();
    if (!ctx || TDAudioEncoderTable.init(ctx, kChannels, kSampleRate, codecIndex, kChannels,
                                         kSampleRate, 64000) < 0) {
        TDAudioEncoderTable.free(&ctx);
        return -1;
    }
    size_t bytesOut = 0;
    // A captureless lambda, so it converts to the table's function pointer. It only adds each
    // packet's size to bytesOut through opaque and releases the packet.
    TDAudioEncoderTable.set_packet_callback(
        ctx,
        [](void *, AVPacket *packet, void *opaque) {
            *static_cast<size_t *>(opaque) += static_cast<size_t>(packet->size);
            av_packet_unref(packet);
        },
        &bytesOut);
    const int frameBytes = TDAudioEncoderTable.frame_bytes(ctx);
    const auto *bytes = reinterpret_cast<const uint8_t *>(pcm().data());
    const size_t total = pcm().size() * sizeof(int16_t);
    const size_t bytesPerFrame = kChannels * sizeof(int16_t);
    for (size_t offset = 0; offset < total; offset += static_cast<size_t>(frameBytes)) {
        // The last chunk may be short. With 4096 bytes per frame, 5,292,000 bytes make 1291 full
        // chunks and a final one of 4064 bytes.
        const auto size =
            static_cast<int32_t>(std::min(total - offset, static_cast<size_t>(frameBytes)));
        // Microseconds from the chunk's first sample frame. Offset 4096 is frame 1024, and
        // 1024·1000000/44100 = 23219 after integer division; multiplying first in int64 keeps
        // precision.
        const auto ptsUs = static_cast<int64_t>(offset / bytesPerFrame) * 1000000 / kSampleRate;
        TDAudioEncoderTable.encode(ctx, bytes + offset, size, ptsUs);
    }
    // Drains frames still held by the encoder, so their packets are counted and their work is
    // timed.
    TDAudioEncoderTable.flush(ctx);
    TDAudioEncoderTable.free(&ctx);
    benchmark::DoNotOptimize(bytesOut);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds FFmpeg's command line takes for the same file; negative on failure.
double encodeWithCommandLine(const char *encoder) {
    const std::string rate = std::to_string(kSampleRate);
    const std::string channels = std::to_string(kChannels);
    // Raw s16le has no header, so the rate and channels are given explicitly. The null muxer
    // writing to "-" discards the output, so no file write is timed.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-f",     "s16le",    "-ar",          rate,        "-ac",
                                     channels, "-i",       pcmFile(),      "-c:a",      encoder,
                                     "-b:a",   "64k",      "-f",           "null",      "-"};
    const auto start = std::chrono::steady_clock::now();
    if (!bench_support::runProgram(std::move(args))) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AudioEncoderVsFFmpeg(benchmark::State &state, int codecIndex, const char *encoder) {
    if (pcmFile().empty()) {
        state.SkipWithError("cannot write the PCM file");
        return;
    }
    double tableTotal = 0;
    double ffmpegTotal = 0;
    for (auto _ : state) {
        const double table = encodeWithTable(codecIndex);
        const double ffmpeg = encodeWithCommandLine(encoder);
        if (table < 0 || ffmpeg < 0) {
            state.SkipWithError(table < 0 ? "the table encoder failed" : "ffmpeg failed");
            return;
        }
        // With UseManualTime the reported iteration time is the table's alone; FFmpeg's time
        // appears only in the counters.
        state.SetIterationTime(table);
        tableTotal += table;
        ffmpegTotal += ffmpeg;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["table_s"] = tableTotal / iterations;
    state.counters["ffmpeg_s"] = ffmpegTotal / iterations;
    state.counters["vs_ffmpeg"] = ffmpegTotal / tableTotal;
    // Audio seconds encoded per second of table time. For example, two iterations totalling 0.6 s
    // give 30·2/0.6 = 100.
    state.counters["x_realtime"] = kSeconds * iterations / tableTotal;
}

// Each capture passes the table's codec index and the matching FFmpeg encoder, both at 64 kbit/s.
BENCHMARK_CAPTURE(BM_AudioEncoderVsFFmpeg, AAC, TDAudioCodecAAC, "aac")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AudioEncoderVsFFmpeg, MP3, TDAudioCodecMP3, "libmp3lame")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
