// The H.264 path: frames per second through TDVideoEncoderSystem (BGRA in, access units out)
// against FFmpeg's command-line libx264 with the same settings on the same frames, and what
// the file follower costs per megabyte of media data.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "recorder/TDVideoEncoderSystem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The benchmarks cycle through this many pictures. ffmpeg's -stream_loop gets count / 8 - 1, so a
// count of 240 plays the raw file 30 times for 240 frames; a count that is not a multiple of 8
// gives ffmpeg fewer frames.
constexpr int kDistinctFrames = 8;
// Bits per second, given both to encoderForHeight and to ffmpeg's -b:v.
constexpr int kBitRate = 8000000;

// Owns a uniquely named directory under the system temp folder and removes it, with everything in
// it, when destroyed; if mkdtemp fails, path() is an empty string.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp rewrites the six X's in place, so it is handed the string's own writable
        // storage, and path_ is set only from the rewritten pattern.
        std::string pattern = (fs::temp_directory_path() / "venc-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TempFolder() { fs::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Screen-like pictures: a gradient that slides, a bright window that moves and rows of
// "text" that scroll.
std::vector<PixelBufferRef> makeFrames(int width, int height) {
    std::vector<PixelBufferRef> frames;
    for (int index = 0; index < kDistinctFrames; ++index) {
        PixelBufferRef picture = PixelBuffer::create(width, height);
        // The window's left edge moves 24 pixels a frame and wraps by width: frame 3 starts at x =
        // 72.
        const int left = index * 24 % width;
        for (int y = 0; y < height; ++y) {
            uint8_t *row = picture->baseAddress() + y * picture->bytesPerRow();
            // Text bands are 12 rows on and 12 off, shifted by 3 rows per frame.
            const bool textRow = (y + index * 3) % 24 < 12;
            for (int x = 0; x < width; ++x) {
                uint8_t *pixel = row + x * 4;
                const bool window =
                    x >= left && x < left + width / 3 && y > height / 4 && y < height * 3 / 4;
                // Inside a text band, about 4 of every 11 pixels along a diagonal pattern are dark
                // glyph pixels, and the pattern shifts with the frame index.
                const bool glyph = textRow && ((x * 7 + y * 3 + index) % 11 < 4);
                // The gradient wraps through the uint8_t cast: at x + y = 1200 in frame 0 the
                // value is 300, stored as 44.
                const uint8_t base = static_cast<uint8_t>((x + y + index * 8) / 4);
                // Bytes are in BGRA order, matching ffmpeg's -pix_fmt bgra; the window is white
                // with near-black glyphs over a tinted gradient.
                pixel[0] = window ? (glyph ? 20 : 240) : base;
                pixel[1] = window ? (glyph ? 20 : 240) : static_cast<uint8_t>(base / 2 + 60);
                pixel[2] = window ? (glyph ? 20 : 240) : static_cast<uint8_t>(200 - base / 2);
                pixel[3] = 255;
            }
        }
        frames.push_back(picture);
    }
    return frames;
}

// Frames per second of FFmpeg's own libx264 run over the same frames and settings, start-up
// included as it is for the encoder; 0 when ffmpeg cannot be run.
double ffmpegFramesPerSecond(const std::vector<PixelBufferRef> &frames, int count,
                             const std::string &folder) {
    // frames must be non-empty, and every frame is taken to have the first frame's size.
    const int width = frames[0]->width();
    const int height = frames[0]->height();
    const std::string raw = folder + "/frames.bgra";
    {
        // The raw file holds each distinct picture once and ffmpeg repeats it; the inner block
        // closes the stream before ffmpeg opens the file.
        std::ofstream out(raw, std::fstream::binary);
        for (const PixelBufferRef &frame : frames) {
            out.write(reinterpret_cast<const char *>(frame->baseAddress()),
                      static_cast<std::streamsize>(frame->bytesPerRow() * height));
        }
    }
    // The options turn off B-frames and lookahead, put a keyframe every 8 frames and discard the
    // output through the null muxer, so nothing is written; stderr is dropped.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -stream_loop " +
        std::to_string(count / kDistinctFrames - 1) + " -f rawvideo -pix_fmt bgra -s " +
        std::to_string(width) + "x" + std::to_string(height) + " -r 30 -i " + raw +
        " -pix_fmt yuv420p -c:v libx264 -preset veryfast -threads 4 -profile:v main"
        " -level 4.1 -b:v " +
        std::to_string(kBitRate) +
        " -bf 0 -g 8 -rc-lookahead 0 -x264-params sync-lookahead=0 -f null - 2>/dev/null";
    // The timed span includes ffmpeg's process start-up and its reading of the raw file.
    const auto start = Clock::now();
    // Any non-zero status, including a shell that cannot find ffmpeg, yields 0, which the caller
    // turns into a 0 ratio.
    if (std::system(command.c_str()) != 0) {
        return 0;
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Arguments are width, height and frame count; one encoder is timed over count frames, then ffmpeg
// runs on the same frames after the timed loop.
void BM_EncoderSystemFramesPerSecond(benchmark::State &state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int count = static_cast<int>(state.range(2));
    const std::vector<PixelBufferRef> frames = makeFrames(width, height);
    TempFolder folder;
    double fps = 0;
    // Iterations(1) makes this body run once; the encoder is made inside it, before the clock
    // starts.
    for (auto _ : state) {
        auto encoder = TDVideoEncoderSystem::encoderForHeight(height, width, kBitRate,
                                                              {.folder = folder.path()});
        // delivered counts access units handed to the first block; params turns true once the
        // second block has received parameter data.
        std::atomic<int> delivered{0};
        std::atomic<bool> params{false};
        encoder->encodeWithBlock(
            [&](const TDVideoEncoderSystem::NALUnits &, double) { return ++delivered, 0; },
            [&](const std::vector<uint8_t> &) { return params = true, 0; });
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            // A refused frame is handed in again: every frame is encoded, as fast as it goes.
            while (encoder->encodeFrame(frames[i % kDistinctFrames],
                                        CMTimeMake(int64_t{i} * 33333, 1000000),
                                        CMTimeMake(33333, 1000000)) != TDFrameResult::Accepted) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        // Shutdown waits until parameter data has been delivered; if it never comes, this loop
        // does not end.
        while (!params) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        encoder->shutdown();  // delivers the rest
        // The measured span runs from the first encodeFrame to the return of shutdown, so it
        // includes draining the encoder.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        // A shortfall marks the run failed and returns before any counter is set or ffmpeg is run.
        if (delivered != count) {
            state.SkipWithError("not every frame came out");
            return;
        }
        fps = count / seconds;
    }
    // Runs outside the manual timing, so it does not enter the reported iteration time.
    const double reference = ffmpegFramesPerSecond(frames, count, folder.path());
    state.counters["fps"] = fps;
    state.counters["ffmpeg_fps"] = reference;
    // Above 1 means the encoder system outran ffmpeg.
    state.counters["ratio_vs_ffmpeg"] = reference > 0 ? fps / reference : 0;
}
BENCHMARK(BM_EncoderSystemFramesPerSecond)
    ->Args({1280, 720, 240})
    ->Args({1920, 1080, 240})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A box header: 32-bit size and four-character type.
void appendBoxHeader(std::vector<uint8_t> &out, uint32_t size, const char *type) {
    // Size is written big-endian, highest byte first: 8 becomes 00 00 00 08. type must point to at
    // least four characters.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(size >> shift));
    }
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(type[i]));
    }
}

// A capture file's head and 32 MiB of length-prefixed slices, each a picture of its own.
std::string makeCaptureFile(const std::string &folder) {
    std::vector<uint8_t> bytes;
    appendBoxHeader(bytes, 8, "wide");
    // In the ISO base media format a size of 0 means the box runs to the end of the file, so the
    // mdat needs no length once the slices follow.
    appendBoxHeader(bytes, 0, "mdat");
    // A linear congruential generator with a fixed seed, so every run writes the same file.
    uint32_t state = 12345;
    // Stops once at least 32 MiB are written; the last slice can carry the total past that.
    while (bytes.size() < (32u << 20)) {
        state = state * 1103515245u + 12345u;
        const uint32_t length = 8000 + (state >> 8) % 60000;  // 8 to 68 kB a picture
        const size_t at = bytes.size();
        // resize fills the new bytes with 0x5C, which forms the slice body after its first two
        // bytes.
        bytes.resize(at + 4 + length, 0x5C);
        for (int i = 0; i < 4; ++i) {
            // The 4-byte big-endian length prefix, which does not count itself.
            bytes[at + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
        }
        // NAL header byte: nal_ref_idc 2 and nal_unit_type 1, a non-IDR coded slice.
        bytes[at + 4] = 0x41;
        bytes[at + 5] = 0x9A;  // first_mb_in_slice 0: each unit a picture of its own
    }
    const std::string path = folder + "/tal_dor_cap_bench.mp4";
    std::ofstream(path, std::fstream::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

void BM_FollowerCostPerMegabyte(benchmark::State &state) {
    // No frames were handed in, so every access unit logs its missing time: not measured.
    const LogSink previous = setLogSink([](const std::string &) {});
    TempFolder folder;
    const std::string path = makeCaptureFile(folder.path());
    const auto size = static_cast<int64_t>(fs::file_size(path));
    double seconds = 0;
    for (auto _ : state) {
        // A 16x16 encoder at 100 kbit/s that never encodes a frame and serves only as the follower
        // of the prepared file.
        auto encoder =
            TDVideoEncoderSystem::encoderForHeight(16, 16, 100000, {.folder = folder.path()});
        int64_t units = 0;
        encoder->encodeWithBlock(
            [&](const TDVideoEncoderSystem::NALUnits &au, double) {
                // Counts NAL units over all access units; DoNotOptimize keeps the count, and so
                // this work, from being dropped.
                units += static_cast<int64_t>(au.size());
                return 0;
            },
            [](const std::vector<uint8_t> &) { return 0; });
        encoder->followFileForTesting(path, 4);
        const auto start = Clock::now();
        // Only this call is timed; making the encoder and pointing it at the file stay outside the
        // sum.
        encoder->onFileUpdate();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(units);
    }
    // The file size times the five iterations, for the bytes-per-second figure.
    state.SetBytesProcessed(size * state.iterations());
    // Total microseconds over total MiB read: about 32 MiB in each of 5 iterations is 160 MiB, so
    // 0.8 s in all gives 5000.
    state.counters["us_per_MB"] =
        seconds * 1e6 /
        (static_cast<double>(size) / (1 << 20) * static_cast<double>(state.iterations()));
    setLogSink(previous);
}
BENCHMARK(BM_FollowerCostPerMegabyte)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
