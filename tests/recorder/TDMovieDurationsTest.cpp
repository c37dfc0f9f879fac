/*
 * Checks TDMovieSetDurations on a hand-built movie whose headers all carry zero durations. The
 * helpers build big-endian boxes, write the file to a temporary folder, and after the call read
 * single 32-bit fields back from the mvhd, tkhd and mdhd boxes. One test traces the expected
 * counts for each track and for the movie. The other requires a negative result, and a file left
 * byte for byte unchanged, for inputs the function cannot handle.
 */
#include "recorder/TDMovieDurations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "tests/support/TempFolder.h"

namespace {

// The size word counts the 8-byte header too, so box("mdat", "data") gives a size of 12.
std::string box(const std::string &type, const std::string &payload) {
    const uint32_t size = static_cast<uint32_t>(8 + payload.size());
    std::string out;
    for (int shift : {24, 16, 8, 0}) {
        out += static_cast<char>((size >> shift) & 0xFF);
    }
    return out + type + payload;
}

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A movie header as a fragmented movie starts with: every duration 0.
std::string emptyMovie() {
    const std::string mvhd =
        box("mvhd", be32(0) + be32(0) + be32(0) + be32(1000) + be32(0) + std::string(80, '\0'));
    auto trak = [](uint32_t id, uint32_t scale) {
        const std::string tkhd = box("tkhd", be32(3) + be32(0) + be32(0) + be32(id) + be32(0) +
                                                 be32(0) + std::string(60, '\0'));
        const std::string mdhd =
            box("mdhd", be32(0) + be32(0) + be32(0) + be32(scale) + be32(0) + be32(0));
        return box("trak", tkhd + box("mdia", mdhd));
    };
    return box("ftyp", "isom" + be32(512)) + box("moov", mvhd + trak(1, 44100) + trak(2, 16000)) +
           box("mdat", "data");
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::fstream::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Skip counts from the box's version field, because the +4 steps over the type. With skip 16 in
// mvhd or mdhd, that lands on the duration just after the timescale.
uint32_t wordAfter(const std::string &bytes, const std::string &type, size_t skip, int nth = 0) {
    size_t at = bytes.find(type);
    for (int i = 0; i < nth; ++i) {
        at = bytes.find(type, at + 4);
    }
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + at + 4 + skip);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class TDMovieDurationsTest : public ::testing::Test {
protected:
    std::string write(const std::string &name, const std::string &bytes) {
        const std::string path = dir_.path(name);
        std::ofstream(path, std::fstream::binary) << bytes;
        return path;
    }
    testing_support::TempFolder dir_;
};

TEST_F(TDMovieDurationsTest, WritesEachTracksLengthInItsOwnScaleAndTheLongestForTheMovie) {
    const std::string path = write("movie.mp4", emptyMovie());
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Durations are in microseconds, 2 s and 2.5 s. mvhd takes the longer at scale 1000 (2500);
    // tkhd counts in that same scale (2000 and 2500); mdhd counts in each track's own scale (2 ×
    // 44100 = 88200, 2.5 × 16000 = 40000).
    EXPECT_EQ(TDMovieSetDurations(fd, {2000000, 2500000}), 0);
    close(fd);
    const std::string bytes = readFile(path);
    EXPECT_EQ(wordAfter(bytes, "mvhd", 16), 2500u);
    EXPECT_EQ(wordAfter(bytes, "tkhd", 20, 0), 2000u);
    EXPECT_EQ(wordAfter(bytes, "tkhd", 20, 1), 2500u);
    EXPECT_EQ(wordAfter(bytes, "mdhd", 16, 0), 88200u);
    EXPECT_EQ(wordAfter(bytes, "mdhd", 16, 1), 40000u);
    // An equal size shows the fields were overwritten in place, with nothing inserted or appended.
    EXPECT_EQ(bytes.size(), emptyMovie().size());
}

TEST_F(TDMovieDurationsTest, LeavesWhatItCannotReadOrWriteAsItIs) {
    const std::string movie = emptyMovie();
    struct Row {
        const char *what;
        std::string bytes;
        int flags;
    };
    // The cut row ends 20 bytes after the first trak type, inside that track's header.
    const Row rows[] = {
        {"no movie box", box("ftyp", "isom") + box("mdat", std::string(64, 'x')), O_RDWR},
        {"a movie box cut short", movie.substr(0, movie.find("trak") + 20), O_RDWR},
        {"a box claiming more than the file", be32(0x7FFFFFF0) + "moov" + movie, O_RDWR},
        {"an empty file", "", O_RDWR},
        {"a descriptor that cannot read", movie, O_WRONLY},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = write("bad.mp4", row.bytes);
        const int fd = open(path.c_str(), row.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_LT(TDMovieSetDurations(fd, {1000000, 1000000}), 0);
        close(fd);
        // Each refusal must leave the file exactly as it was written.
        EXPECT_EQ(readFile(path), row.bytes);
    }
}

}  // namespace
