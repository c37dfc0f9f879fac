/*
 * Tests the recorder's system video encoder from hand-made bytes up to decoded pictures.
 * Hand-built H.264 units and movie-box bytes drive the file follower and the access-unit gatherer
 * directly. Real frames, each numbered by a grey patch, go through the writers, the capture-file
 * swaps and the C slot table. Output is collected through the encoder's closures or the table's
 * callbacks into mutex-guarded records. It is then checked by count, order and timestamps, and by
 * decoding with FFmpeg, so each picture must show its own frame number. Table tests call alloc,
 * init, both callback setters and start in that order before encoding, then shutdown and free.
 */
#include "recorder/TDVideoEncoderSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "recorder/TDUnitParser.h"
#include "recorder/TDVideoAssetEncoder.h"
#include "recorder/TDVideoEncoder.h"
#include "recorder/TDVideoEncoderContext.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::TempFolder;
using testing_support::waitFor;
using Bytes = std::vector<uint8_t>;

// ---- Synthetic pictures ---------------------------------------------------------------------

// Every frame carries its number as the grey level of a patch in its top-left corner, on a
// noisy background that keeps the files growing. Neighbouring frames differ by 37 levels.
constexpr int kPatch = 32;

// Spreads frame numbers over levels 32 to 223, because the product is reduced modulo 192 before 32
// is added: index 0 gives 32, index 1 gives 69, index 5 gives 217 and index 6 wraps to 62.
uint8_t patchLevel(int index) {
    return static_cast<uint8_t>(32 + index * 37 % 192);
}

// The luma a grey level becomes (BT.601, limited range).
int lumaOfLevel(int level) {
    // Scales the level by 220/256 with rounding, then adds 16: level 32 gives (7040 + 128) / 256 +
    // 16 = 44 and level 69 gives 75, so the 37-level step between neighbours is about 31 luma
    // steps.
    return (220 * level + 128) / 256 + 16;
}

// Fills a new picture at four bytes per pixel, stepping rows by bytesPerRow rather than width * 4.
// The first three bytes carry colour and the fourth is set to 255.
PixelBufferRef numberedFrame(int width, int height, int index) {
    PixelBufferRef picture = PixelBuffer::create(width, height);
    // The xorshift seed differs per index, so each frame gets its own noise, and the same index
    // always gives the same picture.
    uint32_t state = 2463534242u + static_cast<uint32_t>(index) * 7919u;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = picture->baseAddress() + y * picture->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = row + x * 4;
            // All three colour bytes equal the level, so the patch is grey whatever the channel
            // order and converts to one luma value.
            if (x < kPatch && y < kPatch) {
                pixel[0] = pixel[1] = pixel[2] = patchLevel(index);
            } else {
                // One xorshift32 step; its low three bytes become this pixel's colour.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                pixel[0] = static_cast<uint8_t>(state);
                pixel[1] = static_cast<uint8_t>(state >> 8);
                pixel[2] = static_cast<uint8_t>(state >> 16);
            }
            pixel[3] = 255;
        }
    }
    return picture;
}

// ---- Decoding -------------------------------------------------------------------------------

struct DecodedFrame {
    int width;
    int height;
    int patchLuma;  // mean luma inside the patch
};

// Whether a decoded patch shows frame `index` rather than either of its neighbours, so a lost,
// doubled or swapped frame shows. (Frames further apart may share a level.)
bool showsFrame(int patchLuma, int index) {
    // Worked example: frame 1 should read near luma 75. A reading of 78 lies within 10 of it and
    // is nearer than frame 2's 107 or frame 0's 44, so it passes; a reading of 60 fails the bound
    // of 10.
    const int distance = std::abs(patchLuma - lumaOfLevel(patchLevel(index)));
    return distance <= 10 && distance < std::abs(patchLuma - lumaOfLevel(patchLevel(index + 1))) &&
           (index == 0 || distance < std::abs(patchLuma - lumaOfLevel(patchLevel(index - 1))));
}

// Single-threaded FFmpeg H.264 decoder fed whole Annex-B access units. Each decoded picture is
// reduced to its size and patch luma. ok() is false if the codec failed to open, and stays false
// once any packet is refused.
class H264Decoder {
public:
    H264Decoder() {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        // With one thread there is no frame-threading delay, so pictures can be drained right
        // after each packet rather than only at flush.
        context_->thread_count = 1;
        ok_ = avcodec_open2(context_, codec, nullptr) >= 0;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~H264Decoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    // One Annex-B access unit.
    void decode(const Bytes &annexB) {
        // av_new_packet allocates the size plus zeroed padding, which the decoder reads past the
        // data.
        av_new_packet(packet_, static_cast<int>(annexB.size()));
        std::memcpy(packet_->data, annexB.data(), annexB.size());
        // The trailing && ok_ keeps a single failure in place across later packets.
        ok_ = avcodec_send_packet(context_, packet_) >= 0 && ok_;
        av_packet_unref(packet_);
        receive();
    }
    void flush() {
        // A null packet puts the decoder into draining, so it gives out the pictures it still
        // holds for reordering.
        avcodec_send_packet(context_, nullptr);
        receive();
    }

    bool ok() const { return ok_; }
    // Every picture drained so far, in output order.
    std::vector<DecodedFrame> frames;

private:
    // Drains every ready picture and averages the 16 x 16 interior of the 32 x 32 patch (rows and
    // columns 8 to 23) in the luma plane, keeping clear of the edge where the patch meets the
    // noise. The sum is at most 256 * 255, which fits an int.
    void receive() {
        while (avcodec_receive_frame(context_, frame_) >= 0) {
            int sum = 0;
            for (int y = 8; y < kPatch - 8; ++y) {
                for (int x = 8; x < kPatch - 8; ++x) {
                    sum += frame_->data[0][y * frame_->linesize[0] + x];
                }
            }
            frames.push_back(
                {frame_->width, frame_->height, sum / ((kPatch - 16) * (kPatch - 16))});
            av_frame_unref(frame_);
        }
    }

    AVCodecContext *context_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    bool ok_ = false;
};

// Joins NAL units into one Annex-B buffer with a four-byte start code in front of each; an empty
// list gives an empty buffer.
Bytes annexB(const TDVideoEncoderSystem::NALUnits &units) {
    Bytes out;
    for (const Bytes &unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// ---- Hand-made NAL units and movie boxes ----------------------------------------------------

// A NAL unit: header byte, first_mb_in_slice as ue(v) for slices, then filler without zeros.
Bytes nalUnit(uint8_t header, uint32_t firstMb = 0, size_t filler = 6) {
    // Example: nalUnit(0x65, 40, 30) is the header byte, then 0x05 0x3F for first_mb_in_slice 40,
    // then 30 filler bytes.
    Bytes unit{header};
    // The low five bits are nal_unit_type; only slice types 1 to 5 get a first_mb_in_slice field.
    const uint8_t type = header & 0x1F;
    if (type >= 1 && type <= 5) {
        // ue(v): as many zeros as the bits of (value + 1) after the first, then value + 1.
        const uint64_t code = uint64_t{firstMb} + 1;
        // bits ends at the position of the highest set bit of code: for 41 (binary 101001) it is
        // 5, so five zeros lead.
        int bits = 0;
        while ((code >> bits) > 1) {
            ++bits;
        }
        // Leading zeros first, then code from its top bit down; for first_mb 0 this is the single
        // bit 1.
        std::vector<int> stream(static_cast<size_t>(bits), 0);
        for (int i = bits; i >= 0; --i) {
            stream.push_back(static_cast<int>((code >> i) & 1));
        }
        // Pads the last byte with ones, so first_mb 0 becomes the byte 0xFF and first_mb 40
        // becomes 00000101 00111111.
        while (stream.size() % 8 != 0) {
            stream.push_back(1);
        }
        for (size_t i = 0; i < stream.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) {
                byte = static_cast<uint8_t>(byte << 1 | stream[i + b]);
            }
            unit.push_back(byte);
        }
    }
    // Filler bytes cycle through 0xA0 to 0xAF by position, so the filler never adds a zero byte.
    for (size_t i = 0; i < filler; ++i) {
        unit.push_back(static_cast<uint8_t>(0xA0 + unit.size() % 16));
    }
    return unit;
}

// Appends the value most significant byte first, the order that box sizes and unit lengths use in
// movie files.
void appendBE32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Prefixes a unit with its size as four big-endian bytes, the layout the follower reads when told
// a length size of 4; a 300-byte unit gets 00 00 01 2C.
Bytes lengthPrefixed(const Bytes &unit) {
    const auto length = static_cast<uint32_t>(unit.size());
    Bytes out(4 + unit.size());
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    std::copy(unit.begin(), unit.end(), out.begin() + 4);
    return out;
}

// The head of a capture file as the movie writer lays it out: ftyp, a placeholder, an mdat
// whose size is not known yet.
Bytes captureFileHead() {
    Bytes head;
    // The ftyp box is 20 bytes: an 8-byte header, the major brand, a four-byte minor version and
    // one compatible brand.
    appendBE32(head, 20);
    head.insert(head.end(),
                {'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '});
    // An 8-byte wide box, header only.
    appendBE32(head, 8);
    head.insert(head.end(), {'w', 'i', 'd', 'e'});
    // An mdat size of 0 means, in the ISO base media format, that the box runs to the end of the
    // file. The head is 36 bytes in all, so media data starts at byte 36.
    appendBE32(head, 0);
    head.insert(head.end(), {'m', 'd', 'a', 't'});
    return head;
}

// What the output closure received.
struct Delivered {
    // Guards all three vectors, which the closures may fill from other threads while the test
    // reads them.
    std::mutex mutex;
    // One entry per delivered access unit, in delivery order, holding bare NAL units with no start
    // codes or length prefixes.
    std::vector<TDVideoEncoderSystem::NALUnits> units;
    // The seconds the output closure was given for the access unit at the same position in units.
    std::vector<double> times;
    // Each avcC record handed to the parameter closure; the tests expect exactly one.
    std::vector<Bytes> params;

    size_t count() {
        std::lock_guard lock(mutex);
        return units.size();
    }
};

// The worker never shuts the encoder down before its parameters have come (its prepare waits
// for them); a shutdown before then cancels their discovery and nothing is delivered at all.
bool waitForParams(Delivered &delivered) {
    // Returns waitFor's verdict on whether an avcC record has arrived, checked under the lock.
    return waitFor([&] {
        std::lock_guard lock(delivered.mutex);
        return !delivered.params.empty();
    });
}

void collectInto(TDVideoEncoderSystem &encoder, Delivered &delivered) {
    // Both closures return 0 and capture delivered by reference, so delivered must outlive every
    // call the encoder can still make.
    encoder.encodeWithBlock(
        [&delivered](const TDVideoEncoderSystem::NALUnits &units, double seconds) {
            std::lock_guard lock(delivered.mutex);
            delivered.units.push_back(units);
            delivered.times.push_back(seconds);
            return 0;
        },
        [&delivered](const Bytes &avcC) {
            std::lock_guard lock(delivered.mutex);
            delivered.params.push_back(avcC);
            return 0;
        });
}

// Hands the frame in until the writer takes it (a busy writer refuses, and the frame's time
// goes with it, so handing it in again is sound).
bool encodeUntilTaken(TDVideoEncoderSystem &encoder, const PixelBufferRef &frame, int64_t ptsUs) {
    // Hands in the same frame and time again until encodeFrame answers Accepted. The time is in a
    // microsecond timescale with a zero duration. Any other answer, Refused included, simply leads
    // to another try while waitFor keeps polling.
    return waitFor([&] {
        return encoder.encodeFrame(frame, CMTimeMake(ptsUs, 1000000), CMTimeMake(0, 1000000)) ==
               TDFrameResult::Accepted;
    });
}

// An encoder writing into a folder of its own, with its log captured. Declared in this order so
// that the encoder goes first, before what its callbacks write into.
class EncoderRig {
protected:
    // Makes the encoder, its output collected into `delivered`.
    void makeEncoder(int32_t height, int32_t width, int32_t averageBitRate,
                     TDVideoEncoderSystem::Options options = {}) {
        // An empty folder in the options means the rig's own temporary folder, while a test can
        // still point it elsewhere, as the unwritable-folder tests do.
        if (options.folder.empty()) {
            options.folder = folder.path();
        }
        encoder = TDVideoEncoderSystem::encoderForHeight(height, width, averageBitRate, options);
        collectInto(*encoder, delivered);
    }

    TempFolder folder{"venc"};
    LogCapture log;
    Delivered delivered;
    std::shared_ptr<TDVideoEncoderSystem> encoder;
};

// One fixture under several suite names, so each group of tests reports under its own name.
class EncoderTest : public ::testing::Test, protected EncoderRig {};
using FollowerTest = EncoderTest;
using ParameterDiscoveryFailureTest = EncoderTest;
using TDVideoEncoderSystemTest = EncoderTest;
using TDVideoEncoderSystemSampleBufferTest = EncoderTest;

// A finished one-frame movie from the engine's own writer.
bool makeParameterFile(const std::string &path, int width, int height) {
    // Uses the engine's movie writer at 2 Mbit/s; the arguments go height before width.
    auto writer = TDVideoAssetEncoder::encoderForPath(path, height, width, 2000000);
    if (writer->encodeFrame(numberedFrame(width, height, 0), CMTimeMake(0, 1000000),
                            CMTimeMake(0, 1000000)) != TDFrameResult::Accepted) {
        return false;
    }
    // The future blocks this thread until the completion handler runs, for at most 30 seconds; a
    // timeout counts as no file made.
    std::promise<void> finished;
    writer->finishWithCompletionHandler([&] { finished.set_value(); });
    return finished.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::fstream::binary);
    // Reads the whole file as raw bytes through the stream buffer, with no text translation.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const Bytes &bytes) {
    // Replaces the file's contents; writing no bytes leaves an empty file, which is how the growth
    // test starts.
    std::ofstream(path, std::fstream::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// ---- The follower on a file that grows a few bytes at a time --------------------------------

struct GrowthCase {
    const char *name;
    size_t step;  // bytes written between two reads
};

// Each GrowthCase runs the whole test once, with its own fixture, folder and encoder.
class FollowerGrowthTest : public ::testing::TestWithParam<GrowthCase>, protected EncoderRig {};

TEST_P(FollowerGrowthTest, CutsUnitsAsTheyCompleteAndKeepsTheLastAccessUnitPending) {
    // Five access units as the gatherer should cut them. Each boundary is one the gather rules
    // close on: a slice with first_mb 0 after a slice, or an SEI whose zero reference bits differ
    // from the slice before it.
    const std::vector<std::vector<Bytes>> accessUnits = {
        {nalUnit(0x06), nalUnit(0x65, 0, 40), nalUnit(0x65, 40, 30)},  // SEI, two IDR slices
        {nalUnit(0x41, 0, 300)},
        {nalUnit(0x41, 0, 5), nalUnit(0x41, 10, 5)},  // a picture in two slices
        {nalUnit(0x06), nalUnit(0x67), nalUnit(0x68, 0, 2), nalUnit(0x65, 0, 9)},
        {nalUnit(0x41, 0, 1)},  // the last: stays pending
    };
    // The whole movie as it will finally stand: the head, then every unit length-prefixed back to
    // back.
    Bytes file = captureFileHead();
    for (const auto &au : accessUnits) {
        for (const Bytes &unit : au) {
            const Bytes prefixed = lengthPrefixed(unit);
            file.insert(file.end(), prefixed.begin(), prefixed.end());
        }
    }

    const std::string path = folder.path("followed.mp4");
    // Starts empty, so the follower sees the file grow from zero bytes, its head included.
    writeFile(path, {});
    makeEncoder(64, 64, 100000);
    // Follows the file with four-byte length prefixes, matching lengthPrefixed.
    encoder->followFileForTesting(path, 4);

    std::ofstream out(path, std::fstream::binary | std::fstream::app);
    const size_t step = GetParam().step;
    // Writes step bytes at a time, so prefixes, headers and box fields get split at every offset
    // the step reaches; with step 1 the follower runs after every single byte.
    for (size_t at = 0; at < file.size(); at += step) {
        // The last write takes only what is left, so the Whole case writes the file in one piece.
        const size_t n = std::min(step, file.size() - at);
        out.write(reinterpret_cast<const char *>(file.data() + at),
                  static_cast<std::streamsize>(n));
        out.flush();
        // Called by hand after each flush, so every partial state of the file is read once.
        encoder->onFileUpdate();
        // Never more than what is complete, and never out of order.
        ASSERT_LE(delivered.count(), accessUnits.size() - 1);
        for (size_t i = 0; i < delivered.count(); ++i) {
            ASSERT_EQ(delivered.units[i], accessUnits[i])
                << "access unit " << i << " at byte " << at;
        }
    }
    // Once the file is complete, every access unit but the last has come out.
    EXPECT_EQ(delivered.count(), accessUnits.size() - 1);

    // The next unit closes the pending one.
    const Bytes next = lengthPrefixed(nalUnit(0x41, 0, 3));
    out.write(reinterpret_cast<const char *>(next.data()),
              static_cast<std::streamsize>(next.size()));
    out.flush();
    encoder->onFileUpdate();
    ASSERT_EQ(delivered.count(), accessUnits.size());
    EXPECT_EQ(delivered.units.back(), accessUnits.back());
    // No frame was handed in, so there were no times to stamp with.
    EXPECT_EQ(log.count("no pts for buffer"), static_cast<int>(accessUnits.size()));
    // With no time on record, each access unit is stamped 0.0 seconds.
    EXPECT_EQ(delivered.times, std::vector<double>(accessUnits.size(), 0.0));
}

// The name generator turns each case's name into the test's suffix, so a failure names its step
// size.
INSTANTIATE_TEST_SUITE_P(Steps, FollowerGrowthTest,
                         ::testing::Values(GrowthCase{"ByteByByte", 1}, GrowthCase{"Two", 2},
                                           GrowthCase{"Three", 3}, GrowthCase{"Eight", 8},
                                           GrowthCase{"Nine", 9}, GrowthCase{"Thirteen", 13},
                                           GrowthCase{"Large", 64}, GrowthCase{"Whole", 1 << 20}),
                         [](const auto &param) { return std::string(param.param.name); });

// The first box claims 4 bytes, less than its own 8-byte header. The scan must still reach the
// mdat and deliver the first two access units, the third staying pending.
TEST_F(FollowerTest, ABrokenBoxSizeInFrontOfTheMediaDataDoesNotStallTheScan) {
    Bytes file;
    appendBE32(file, 4);  // smaller than its own header
    file.insert(file.end(), {'f', 'r', 'e', 'e'});
    // An mdat of size 0, holding the rest of the file.
    appendBE32(file, 0);
    file.insert(file.end(), {'m', 'd', 'a', 't'});
    for (const Bytes &unit : {nalUnit(0x65), nalUnit(0x41), nalUnit(0x41)}) {
        const Bytes prefixed = lengthPrefixed(unit);
        file.insert(file.end(), prefixed.begin(), prefixed.end());
    }
    const std::string path = folder.path("broken.mp4");
    writeFile(path, file);
    makeEncoder(64, 64, 100000);
    encoder->followFileForTesting(path, 4);
    // Runs the update on another thread, so a scan that never ends fails the test after 10
    // seconds.
    auto done = std::async(std::launch::async, [&] { encoder->onFileUpdate(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The IDR slice and the first P slice are each closed by the P slice after them; the last P
    // stays pending, as nothing follows it.
    EXPECT_EQ(delivered.count(), 2u);
}

// ---- Gathering access units -----------------------------------------------------------------

struct GatherCase {
    const char *name;
    // NAL units fed to onNALU one by one, in this order.
    std::vector<Bytes> units;
    std::vector<size_t> delivered;  // units per delivered access unit
    size_t pending;                 // units left in the access unit being gathered
};

class GatherTest : public ::testing::TestWithParam<GatherCase>, protected EncoderRig {};

TEST_P(GatherTest, ClosesAccessUnitsByTheRules) {
    // No file and no frames: units go straight to the gatherer, and the checks read delivered
    // right after the calls, with no waiting.
    makeEncoder(64, 64, 100000);
    for (const Bytes &unit : GetParam().units) {
        encoder->onNALU(unit);
    }
    std::vector<size_t> sizes;
    for (const auto &au : delivered.units) {
        sizes.push_back(au.size());
    }
    EXPECT_EQ(sizes, GetParam().delivered);
    // Whatever is pending comes out whole with the next picture's first slice.
    encoder->onNALU(nalUnit(0x45, 0));
    // 0x45 is an IDR slice with reference bits 2 and first_mb 0, which closes what every case
    // leaves pending, so the last delivered unit is exactly what was pending.
    EXPECT_EQ(delivered.units.back().size(), GetParam().pending);
}

// In a header byte the low five bits are the type and bits 5 and 6 the reference level. So 0x41 is
// a non-IDR slice at level 2, 0x01 at level 0, 0x21 at level 1 and 0x61 at level 3; 0x65 is an IDR
// slice, 0x06 an SEI, 0x67 an SPS, 0x68 a PPS and 0x09 a delimiter.
INSTANTIATE_TEST_SUITE_P(
    Rules, GatherTest,
    ::testing::Values(
        GatherCase{
            "IdrAfterNonIdrClosesEvenMidPicture", {nalUnit(0x41, 0), nalUnit(0x65, 7)}, {1}, 1},
        GatherCase{"SecondSliceJoins", {nalUnit(0x41, 0), nalUnit(0x41, 30)}, {}, 2},
        GatherCase{
            "FirstSliceOfTheNextPictureCloses", {nalUnit(0x41, 0), nalUnit(0x41, 0)}, {1}, 1},
        GatherCase{"IdrFirstSliceAfterIdrCloses", {nalUnit(0x65, 0), nalUnit(0x65, 0)}, {1}, 1},
        GatherCase{"ReferenceToNonReferenceCloses", {nalUnit(0x41, 0), nalUnit(0x01, 30)}, {1}, 1},
        GatherCase{"NonReferenceToReferenceCloses", {nalUnit(0x01, 0), nalUnit(0x21, 30)}, {1}, 1},
        GatherCase{
            "DifferentNonZeroReferenceBitsJoin", {nalUnit(0x41, 0), nalUnit(0x61, 30)}, {}, 2},
        // An SEI after a slice closes it by its reference bits; parameter sets and slices
        // after an SEI stay with it, as nothing closes after a unit of type 6 or above.
        GatherCase{
            "SeiAndParameterSetsStayWithTheSlicesAfterThem",
            {nalUnit(0x41, 0), nalUnit(0x06), nalUnit(0x67), nalUnit(0x68), nalUnit(0x65, 0)},
            {1},
            4},
        GatherCase{"NothingClosesAfterADelimiter",
                   {nalUnit(0x09), nalUnit(0x41, 0), nalUnit(0x41, 9)},
                   {},
                   3}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- The packet builder and the parameter handler -------------------------------------------

struct BuiltPacket {
    Bytes data;
    int64_t pts;
    int64_t dts;
    int flags;
    int streamIndex;
    // Whether the buffer reaches at least AV_INPUT_BUFFER_PADDING_SIZE bytes past the data, with
    // all of them zero.
    bool paddingZeroed;
};

// Packet callback that records a copy of each packet in the vector behind opaque. The move leaves
// the caller's packet empty, and the moved packet is freed here.
void keepPacket(void * /*ctx*/, AVPacket *packet, void *opaque) {
    auto *out = static_cast<std::vector<BuiltPacket> *>(opaque);
    AVPacket *mine = av_packet_alloc();
    av_packet_move_ref(mine, packet);  // takes it over, as the worker does
    // The padding must lie inside the buffer before it can be read, hence the size check comes
    // first.
    bool zeroed = mine->buf &&
                  mine->buf->size >= static_cast<size_t>(mine->size) + AV_INPUT_BUFFER_PADDING_SIZE;
    for (int i = 0; zeroed && i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        zeroed = mine->data[mine->size + i] == 0;
    }
    out->push_back({Bytes(mine->data, mine->data + mine->size), mine->pts, mine->dts, mine->flags,
                    mine->stream_index, zeroed});
    av_packet_free(&mine);
}

struct BuilderCase {
    const char *name;
    std::vector<uint8_t> headers;  // header byte of each unit
    // Whether the built packet must carry the key flag.
    bool key;
};

class PacketBuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(PacketBuilderTest, PutsParameterSetsInFrontOfEverySeiAndMarksIdr) {
    // Parameter sets as the context stores them, start code included, so they are copied in front
    // of units as they stand.
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x1F};
    const Bytes pps = {0, 0, 0, 1, 0x68, 0xEE, 0x3C};
    // Filled by hand with the two parameter sets, their sizes and the packet callback.
    TDVideoEncoderContext ctx;
    ctx.sps_buf = static_cast<uint8_t *>(std::malloc(sps.size()));
    ctx.pps_buf = static_cast<uint8_t *>(std::malloc(pps.size()));
    std::memcpy(ctx.sps_buf, sps.data(), sps.size());
    std::memcpy(ctx.pps_buf, pps.data(), pps.size());
    ctx.sps_size = static_cast<uint32_t>(sps.size());
    ctx.pps_size = static_cast<uint32_t>(pps.size());
    std::vector<BuiltPacket> packets;
    ctx.packet_cb = keepPacket;
    ctx.packet_opaque = &packets;

    // Each unit is its header plus three fixed bytes; the expected packet holds the same units in
    // Annex-B form.
    TDVideoEncoderSystem::NALUnits units;
    Bytes expected;
    for (uint8_t header : GetParam().headers) {
        units.push_back({header, 0xB5, 0x11, 0x22});
        // Masking with 0x7F drops only the top bit, so 0x86 counts as an SEI and gets SPS and PPS
        // in front, but 0x26, type 6 with reference bits set, does not.
        if ((header & 0x7F) == 6) {
            expected.insert(expected.end(), sps.begin(), sps.end());
            expected.insert(expected.end(), pps.begin(), pps.end());
        }
        expected.insert(expected.end(), {0, 0, 0, 1, header, 0xB5, 0x11, 0x22});
    }
    // 1.234567 seconds should come back as microseconds on the one packet built.
    ASSERT_EQ(TDVideoEncoderBuildPacket(&ctx, units, 1.234567), 0);
    ASSERT_EQ(packets.size(), 1u);
    const BuiltPacket &packet = packets[0];
    EXPECT_EQ(packet.data, expected);
    // The cases expect the key flag exactly where a unit of type 5 is present: 0x65 and 0x25 are,
    // 0x66 and 0x41 are not.
    EXPECT_EQ((packet.flags & AV_PKT_FLAG_KEY) != 0, GetParam().key);
    EXPECT_EQ(packet.streamIndex, -1);
    EXPECT_TRUE(packet.paddingZeroed);
    // Seconds back to microseconds, truncated toward zero.
    EXPECT_EQ(packet.pts, packet.dts);
    // 1.234567 * 1e6 may fall just below 1234567 in floating point, so truncation can give either
    // value.
    EXPECT_LE(packet.pts, 1234567);
    EXPECT_GE(packet.pts, 1234566);
    std::free(ctx.sps_buf);
    std::free(ctx.pps_buf);
}

INSTANTIATE_TEST_SUITE_P(
    Units, PacketBuilderTest,
    ::testing::Values(BuilderCase{"SeiThenIdr", {0x06, 0x65}, true},
                      BuilderCase{"SeiWithTopBitSet", {0x86, 0x41}, false},
                      BuilderCase{"ReferenceBitsMakeItNoPlainSei", {0x26, 0x66, 0x41}, false},
                      BuilderCase{"EverySeiGetsThem", {0x06, 0x41, 0x06, 0x41}, false},
                      BuilderCase{"NonIdrSliceOnly", {0x41}, false},
                      BuilderCase{"IdrSliceOnly", {0x25}, true}),
    [](const auto &param) { return std::string(param.param.name); });

// Records the last parameter announcement and how many came; each call replaces the stored size
// and sets.
struct ParamsSeen {
    int calls = 0;
    int width = 0;
    int height = 0;
    Bytes sps;
    Bytes pps;
};

void keepParams(void * /*ctx*/, int width, int height, const uint8_t *sps, int spsSize,
                const uint8_t *pps, int ppsSize, void *opaque) {
    auto *seen = static_cast<ParamsSeen *>(opaque);
    ++seen->calls;
    seen->width = width;
    seen->height = height;
    seen->sps.assign(sps, sps + spsSize);
    seen->pps.assign(pps, pps + ppsSize);
}

struct SizeCase {
    // The size the encoder is made for.
    int width, height;
    int announcedWidth, announcedHeight;  // whole macroblocks
};

class ParameterDiscoveryTest : public ::testing::TestWithParam<SizeCase>, protected EncoderRig {};

TEST_P(ParameterDiscoveryTest, FindsTheAvcCRecordAndAnnouncesStartCodedParameterSets) {
    const SizeCase c = GetParam();
    // Not the encoder's own parameter file name: making the encoder deletes that one.
    const std::string path = folder.path("params.mp4");
    // A real one-frame movie gives a genuine avcC record to parse.
    ASSERT_TRUE(makeParameterFile(path, c.width, c.height));
    encoder = TDVideoEncoderSystem::encoderForHeight(c.height, c.width, 2000000,
                                                     {.folder = folder.path()});
    // Parses a finished file by path; no frame has gone through this encoder.
    ASSERT_TRUE(encoder->parseParams(path));
    const Bytes avcC = encoder->getConfigData();
    ASSERT_GE(avcC.size(), 7u);
    EXPECT_EQ(avcC[0], 1);   // configurationVersion
    EXPECT_EQ(avcC[1], 77);  // Main profile
    // Units in the movie carry four-byte lengths, which the avcC record gives as
    // lengthSizeMinusOne 3.
    EXPECT_EQ(encoder->lengthSize(), 4);

    TDVideoEncoderContext ctx;
    ParamsSeen seen;
    ctx.params_cb = keepParams;
    ctx.params_opaque = &seen;
    // With ctx.width and ctx.height as a fresh context has them, the announced size is the SPS's
    // whole macroblocks: 180 rows is 11.25 macroblocks, rounded up to 12, which gives 192.
    ASSERT_EQ(TDVideoEncoderHandleParams(&ctx, avcC), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.width, c.announcedWidth);
    EXPECT_EQ(seen.height, c.announcedHeight);
    ASSERT_GE(seen.sps.size(), 5u);
    ASSERT_GE(seen.pps.size(), 5u);
    // Each set comes out in Annex-B form: a four-byte start code, then a header of type 7 for the
    // SPS and 8 for the PPS.
    EXPECT_EQ(Bytes(seen.sps.begin(), seen.sps.begin() + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(seen.sps[4] & 0x1F, 7);
    EXPECT_EQ(Bytes(seen.pps.begin(), seen.pps.begin() + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(seen.pps[4] & 0x1F, 8);
    // The context keeps its own start-coded SPS of the length it announced.
    EXPECT_EQ(ctx.sps_size, seen.sps.size());

    // An encoder made for a size announces that size, not the macroblocks around it.
    ctx.width = c.width;
    ctx.height = c.height;
    ASSERT_EQ(TDVideoEncoderHandleParams(&ctx, avcC), 0);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.height, c.height);
    // Frees the buffers the handler left in the context.
    std::free(ctx.sps_buf);
    std::free(ctx.pps_buf);
}

// 320 x 240 and 1280 x 720 are whole macroblocks already; 180 rows are not.
INSTANTIATE_TEST_SUITE_P(Sizes, ParameterDiscoveryTest,
                         ::testing::Values(SizeCase{320, 240, 320, 240},
                                           SizeCase{320, 180, 320, 192},
                                           SizeCase{1280, 720, 1280, 720}));

// Overwrites the first occurrence of a four-character code in a file.
bool patchFile(const std::string &path, const std::string &code, const std::string &with) {
    // Copies the replacement over the first match in place, so the file keeps its length and every
    // box size still holds; a code that is absent returns false and writes nothing.
    Bytes bytes = readFile(path);
    auto at = std::search(bytes.begin(), bytes.end(), code.begin(), code.end());
    if (at == bytes.end()) {
        return false;
    }
    std::copy(with.begin(), with.end(), at);
    writeFile(path, bytes);
    return true;
}

// Each box on the path from moov down to avcC is hidden in its own copy of a good file by renaming
// it free. Discovery must fail on every copy, on a disabled track and on a missing file.
TEST_F(ParameterDiscoveryFailureTest, AMissingBoxOrADisabledTrackFailsTheDiscovery) {
    const std::string good = folder.path("good.mp4");
    ASSERT_TRUE(makeParameterFile(good, 160, 96));
    encoder = TDVideoEncoderSystem::encoderForHeight(96, 160, 2000000, {.folder = folder.path()});
    // The untouched file must parse, so each failure below comes from its one change.
    ASSERT_TRUE(encoder->parseParams(good));

    for (const auto &[code, with] :
         std::vector<std::pair<std::string, std::string>>{{"moov", "free"},
                                                          {"trak", "free"},
                                                          {"tkhd", "free"},
                                                          {"mdia", "free"},
                                                          {"minf", "free"},
                                                          {"stbl", "free"},
                                                          {"stsd", "free"},
                                                          {"avc1", "free"},
                                                          {"avcC", "free"}}) {
        // A fresh copy per code, so only one box is hidden at a time; copy_file fails if the
        // target exists, hence a distinct name each time.
        const std::string broken = folder.path("no-" + code + ".mp4");
        fs::copy_file(good, broken);
        ASSERT_TRUE(patchFile(broken, code, with)) << code;
        EXPECT_FALSE(encoder->parseParams(broken)) << "without " << code;
    }

    // The only track with its enabled flag clear: the flags end 4 bytes after "tkhd".
    const std::string disabled = folder.path("disabled.mp4");
    fs::copy_file(good, disabled);
    Bytes bytes = readFile(disabled);
    const std::string tkhd = "tkhd";
    auto at = std::search(bytes.begin(), bytes.end(), tkhd.begin(), tkhd.end());
    ASSERT_NE(at, bytes.end());
    // The bit is checked to be set first, so clearing it is a real change.
    ASSERT_EQ(at[7] & 1, 1);
    at[7] &= ~1;
    writeFile(disabled, bytes);
    EXPECT_FALSE(encoder->parseParams(disabled));

    // A path that was never written.
    EXPECT_FALSE(encoder->parseParams(folder.path("missing.mp4")));
}

// ---- The writing side, from frames to access units ------------------------------------------

// Decodes the delivered access units, the parameter sets from the avcC record in front.
std::vector<DecodedFrame> decodeDelivered(Delivered &delivered) {
    // Holds the lock for the whole decode, so a late delivery cannot change the vectors while they
    // are read; with no avcC record no frames come back.
    std::lock_guard lock(delivered.mutex);
    H264Decoder decoder;
    if (delivered.params.empty()) {
        return {};
    }
    // SPS and PPS are taken from the avcC record and put in Annex-B form in front of the first
    // access unit only; the decoder keeps them for the rest.
    auto parser = TDUnitParser::initWithParams(delivered.params[0]);
    Bytes params = annexB({parser->sps(), parser->pps()});
    for (size_t i = 0; i < delivered.units.size(); ++i) {
        Bytes unit = annexB(delivered.units[i]);
        if (i == 0) {
            unit.insert(unit.begin(), params.begin(), params.end());
        }
        // One decode call per access unit, so a unit cut in the wrong place shows as a lost or
        // doubled picture.
        decoder.decode(unit);
    }
    decoder.flush();
    EXPECT_TRUE(decoder.ok());
    return decoder.frames;
}

// Collects the file number from every "Swap to file N" log line, in log order.
std::vector<int> swapNumbers(LogCapture &log) {
    std::vector<int> numbers;
    for (const std::string &line : log.lines()) {
        int n = 0;
        if (std::sscanf(line.c_str(), "Swap to file %d", &n) == 1) {
            numbers.push_back(n);
        }
    }
    return numbers;
}

TEST_F(TDVideoEncoderSystemTest, SwapsCaptureFilesWithoutLosingAnAccessUnitAndDeletesTheOldOnes) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    // At about 16 KiB a frame, 200 frames make over 3 MiB against 48 KiB files, so there are
    // dozens of swaps through the five names.
    constexpr int kFrames = 200;
    // About 16 KiB a frame against 48 KiB files: a swap every few frames.
    makeEncoder(kHeight, kWidth, 4000000, {.folder = folder.path(), .swapSize = 48 * 1024});

    // Times in seconds, as the closure should report them, pushed only after a frame is accepted.
    std::vector<double> handedIn;
    for (int i = 0; i < kFrames; ++i) {
        // Starting at 2 s shows that times are passed through as given, not counted from the first
        // frame.
        const int64_t ptsUs = 2000000 + int64_t{i} * 33333;
        ASSERT_TRUE(encodeUntilTaken(*encoder, numberedFrame(kWidth, kHeight, i), ptsUs))
            << "frame " << i;
        handedIn.push_back(ptsUs / 1e6);
        if (i == 0) {
            // The first frame went to the parameter file and to capture file 1.
            EXPECT_TRUE(fs::exists(folder.path("tal_dor_parser.mp4")));
            EXPECT_TRUE(fs::exists(folder.path("tal_dor_cap_1.mp4")));
        }
    }
    ASSERT_TRUE(waitForParams(delivered));
    // The checks below read results right after shutdown, so every delivery and deletion must be
    // done by the time it returns.
    encoder->shutdown();

    // Every frame came out once, in order, stamped with its own time.
    ASSERT_EQ(delivered.params.size(), 1u);
    ASSERT_EQ(delivered.count(), static_cast<size_t>(kFrames));
    EXPECT_EQ(delivered.times, handedIn);
    const std::vector<DecodedFrame> frames = decodeDelivered(delivered);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(showsFrame(frames[i].patchLuma, i)) << "decoded frame " << i;
        EXPECT_EQ(frames[i].width, kWidth);
        EXPECT_EQ(frames[i].height, kHeight);
    }

    // Capture files cycle through five names; each old one was deleted once drained, and the
    // end of the encoding deleted the rest.
    const std::vector<int> swaps = swapNumbers(log);
    // At least six swaps, so the cycle is seen to wrap from 5 back to 1 and on to 2.
    ASSERT_GE(swaps.size(), 6u);
    // Capture file 1 is in use from the start, so the first swap goes to 2.
    const std::vector<int> cycle = {2, 3, 4, 5, 1, 2, 3, 4, 5, 1};
    for (size_t i = 0; i < swaps.size(); ++i) {
        EXPECT_EQ(swaps[i], cycle[i % cycle.size()]) << "swap " << i;
    }
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder.path())) {
        left.insert(entry.path().filename().string());
    }
    // Empty: the capture files and the parameter file alike are gone.
    EXPECT_EQ(left, std::set<std::string>{});
    // The last file written is the last one swapped to.
    EXPECT_EQ(encoder->currentFile(), swaps.back());

    // bitspersecond: the access units stamped less than 1.0 s after the first.
    int32_t bits = 0;
    // Worked: times run 2.0, 2.033333 and so on, so frames 0 to 30 lie within 0.99999 s of the
    // first and frame 31, at 1.033323 s, does not; the sum covers those 31 access units.
    for (size_t i = 0; i < delivered.units.size(); ++i) {
        if (delivered.times[i] - delivered.times[0] < 1.0) {
            for (const Bytes &unit : delivered.units[i]) {
                bits += static_cast<int32_t>(unit.size() * 8);
            }
        }
    }
    EXPECT_EQ(encoder->bitspersecond(), bits);
}

TEST_F(TDVideoEncoderSystemTest, SwapsLoseNoFrameArrivingAtASteadyPace) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    constexpr int kFrames = 75;
    constexpr auto kInterval = std::chrono::microseconds(33333);
    // About 20 KiB a frame against 160 KiB files: a swap every eight frames or so, each
    // while frames keep coming on time, as they do from the screen.
    makeEncoder(kHeight, kWidth, 5000000, {.folder = folder.path(), .swapSize = 160 * 1024});
    // Pictures are made ahead, so making them takes nothing from the frame interval.
    std::vector<PixelBufferRef> pictures;
    for (int i = 0; i < kFrames; ++i) {
        pictures.push_back(numberedFrame(kWidth, kHeight, i));
    }

    // Each frame at its time, or at once when the one before it took longer (a queue of
    // pictures in front of the encoder catches up the same way).
    std::vector<double> handedIn;
    // Frames encodeFrame did not accept at the first try; none is handed in again.
    std::vector<int> notTaken;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        // Sleeping until a time fixed from start keeps the pace from drifting, and a call that
        // overran makes the next wait return at once.
        std::this_thread::sleep_until(start + i * kInterval);
        const int64_t ptsUs = int64_t{i} * 33333;
        if (encoder->encodeFrame(pictures[i], CMTimeMake(ptsUs, 1000000), CMTimeMake(0, 1)) ==
            TDFrameResult::Accepted) {
            handedIn.push_back(ptsUs / 1e6);
        } else {
            notTaken.push_back(i);
        }
    }
    ASSERT_TRUE(waitForParams(delivered));
    encoder->shutdown();

    EXPECT_GE(swapNumbers(log).size(), 4u);
    EXPECT_EQ(notTaken, std::vector<int>{}) << "frames the writers did not take";
    EXPECT_EQ(delivered.times, handedIn);
    const std::vector<DecodedFrame> frames = decodeDelivered(delivered);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(showsFrame(frames[i].patchLuma, i)) << "decoded frame " << i;
    }
    // Every capture file and the parameter file were deleted at the end.
    EXPECT_TRUE(fs::is_empty(folder.path())) << "files left behind";
}

TEST_F(TDVideoEncoderSystemTest, SwapsOnlyOnceTheFollowedFileIsLargerThanTheLimit) {
    constexpr uint64_t kLimit = 4000;
    // Made directly, without collectInto: this test checks only files, the current file number and
    // the log.
    encoder = TDVideoEncoderSystem::encoderForHeight(96, 160, 1000000,
                                                     {.folder = folder.path(), .swapSize = kLimit});
    // A followed file of exactly the limit, frames straight to the capture writer.
    const std::string followed = folder.path("followed.mp4");
    // 4000 zero bytes: equal to the limit, not larger.
    writeFile(followed, Bytes(kLimit, 0));
    encoder->followFileForTesting(followed, 4);
    const PixelBufferRef frame = numberedFrame(160, 96, 0);
    // The first frame goes to capture file 1 with no swap, because the followed file is not larger
    // than the limit.
    ASSERT_TRUE(encodeUntilTaken(*encoder, frame, 0));
    EXPECT_EQ(encoder->currentFile(), 1);
    EXPECT_TRUE(swapNumbers(log).empty());
    // Past half the limit the next file's writer starts ahead, so the swap need not wait.
    EXPECT_TRUE(waitFor([&] { return fs::exists(folder.path("tal_dor_cap_2.mp4")); }));

    // One more byte makes 4001, larger than the limit, so the next accepted frame swaps.
    std::ofstream(followed, std::fstream::binary | std::fstream::app).put(0);
    ASSERT_TRUE(encodeUntilTaken(*encoder, frame, 33333));
    EXPECT_EQ(encoder->currentFile(), 2);
    EXPECT_EQ(swapNumbers(log), std::vector<int>{2});
    encoder->shutdown();
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder.path())) {
        left.insert(entry.path().filename().string());
    }
    // The files the encoder made are gone; the followed file, written by the test, stays.
    EXPECT_EQ(left, std::set<std::string>{"followed.mp4"});
}

TEST_F(TDVideoEncoderSystemTest, AFrameTheWriterRefusesLeavesNoTimeBehind) {
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    makeEncoder(kHeight, kWidth, 4000000);

    std::vector<PixelBufferRef> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(numberedFrame(kWidth, kHeight, i));
    }
    std::vector<double> accepted;
    int refused = 0;
    int64_t ptsUs = 0;
    // ptsUs is always a multiple of 33333, so this picks the four pictures in turn by frame count.
    auto next = [&] { return pictures[static_cast<size_t>(ptsUs / 33333) % pictures.size()]; };
    // Three rounds, each ending with one refusal and then a frame handed in until taken.
    for (int round = 0; round < 3; ++round) {
        // Far faster than 720p encodes, until the writer's short queue refuses a frame...
        for (int i = 0; i < 1000; ++i) {
            ptsUs += 33333;
            const TDFrameResult result =
                encoder->encodeFrame(next(), CMTimeMake(ptsUs, 1000000), CMTimeMake(0, 1));
            if (result != TDFrameResult::Accepted) {
                // Busy, not broken: the frame is dropped, the writer goes on.
                EXPECT_EQ(result, TDFrameResult::WriterFull);
                ++refused;
                break;
            }
            accepted.push_back(ptsUs / 1e6);
        }
        // ...then the next frame, once the writer takes frames again.
        ptsUs += 33333;
        ASSERT_TRUE(encodeUntilTaken(*encoder, next(), ptsUs));
        accepted.push_back(ptsUs / 1e6);
    }
    ASSERT_TRUE(waitForParams(delivered));
    encoder->shutdown();
    EXPECT_EQ(refused, 3) << "the writer did not refuse a frame in every round";
    std::lock_guard lock(delivered.mutex);
    // Refused frames' times are absent from the delivered stamps, and every accepted time is
    // present, in order.
    EXPECT_EQ(delivered.times, accepted);
}

TEST_F(TDVideoEncoderSystemTest, WritersThatCannotWriteRefuseEveryFrameAndNothingIsDelivered) {
    // A folder that does not exist, so every writer fails to open its file.
    makeEncoder(96, 160, 1000000, {.folder = folder.path("no/such/folder")});
    const PixelBufferRef frame = numberedFrame(160, 96, 0);
    // Refused, not busy: each is an error of the recording.
    EXPECT_EQ(encoder->encodeFrame(frame, CMTimeMake(0, 1000000), CMTimeMake(0, 1)),
              TDFrameResult::Refused);
    // The recording error is logged exactly once by the time the first frame is refused.
    EXPECT_EQ(log.count("Error: encodeFrame failed!"), 1);
    EXPECT_EQ(encoder->encodeFrame(frame, CMTimeMake(33333, 1000000), CMTimeMake(0, 1)),
              TDFrameResult::Refused);
    EXPECT_EQ(encoder->encodeFrame(frame, CMTimeMake(66666, 1000000), CMTimeMake(0, 1)),
              TDFrameResult::Refused);
    EXPECT_GE(log.lines().size(), 2u);
    bool writerError = false;
    for (const std::string &line : log.lines()) {
        // rfind from position 0 matches only lines that start with the prefix.
        writerError = writerError || line.rfind("AVAssetWriter writer error: ", 0) == 0;
    }
    EXPECT_TRUE(writerError);
    encoder->shutdown();
    // No output at all, not even parameters, when no writer could write.
    EXPECT_EQ(delivered.count(), 0u);
    EXPECT_TRUE(delivered.params.empty());
}

TEST_F(TDVideoEncoderSystemTest, ShutdownReturnsWhenNoFrameEverCameOrTwice) {
    makeEncoder(96, 160, 1000000);
    // Two shutdowns with no frame ever given must both return; running them on another thread lets
    // a hang fail after 10 seconds.
    auto done = std::async(std::launch::async, [&] {
        encoder->shutdown();
        encoder->shutdown();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // After shutdown, any frame is refused.
    EXPECT_EQ(encoder->encodeFrame(numberedFrame(160, 96, 0), CMTimeMake(0, 1), CMTimeMake(0, 1)),
              TDFrameResult::Refused);
}

TEST_F(TDVideoEncoderSystemTest, NothingIsDeliveredAfterShutdownEvenWhenTheFileGrows) {
    makeEncoder(96, 160, 1000000);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(encodeUntilTaken(*encoder, numberedFrame(160, 96, i), int64_t{i} * 33333));
    }
    ASSERT_TRUE(waitForParams(delivered));
    encoder->shutdown();
    const size_t count = delivered.count();
    // All ten access units are out, the last included, once shutdown returns.
    EXPECT_EQ(count, 10u);

    // More media data in the followed file, and the follower asked to read it.
    std::ofstream out(folder.path("tal_dor_cap_1.mp4"), std::fstream::binary | std::fstream::app);
    // Reopens capture file 1 for appending, creating it again if it was deleted, and adds three
    // complete P slices.
    for (int i = 0; i < 3; ++i) {
        const Bytes unit = lengthPrefixed(nalUnit(0x41, 0, 20));
        out.write(reinterpret_cast<const char *>(unit.data()),
                  static_cast<std::streamsize>(unit.size()));
    }
    out.flush();
    encoder->onFileUpdate();
    // The follower was asked to read after shutdown, yet the count must not move.
    EXPECT_EQ(delivered.count(), count);
}

// ---- Sample buffers --------------------------------------------------------------------------

TEST_F(TDVideoEncoderSystemSampleBufferTest,
       OneWithoutPictureOrTimeIsRefusedAndDoesNotUseUpTheFirst) {
    makeEncoder(96, 160, 1000000);
    // No picture.
    const VideoSampleBuffer noPicture{nullptr, CMTimeMake(0, 1000), CMTimeMake(0, 1000)};
    // A default CMTime, carrying no time.
    const VideoSampleBuffer noTime{numberedFrame(160, 96, 0), CMTime{}, CMTime{}};
    EXPECT_EQ(encoder->encodeFrame(noPicture), TDFrameResult::Refused);
    EXPECT_EQ(encoder->encodeFrame(noTime), TDFrameResult::Refused);

    // The parameters still come from the first real frame, and every frame keeps its time.
    std::vector<double> handedIn;
    for (int i = 0; i < 8; ++i) {
        const VideoSampleBuffer sample{numberedFrame(160, 96, i), CMTimeMake(600 + i * 20, 600),
                                       CMTimeMake(20, 600)};
        ASSERT_TRUE(waitFor([&] {
            return encoder->encodeFrame(sample) == TDFrameResult::Accepted;
        })) << "frame "
            << i;
        // Times in a timescale of 600: frame i is at (600 + 20i) / 600 s, so 1.0, 1.0333 and on.
        handedIn.push_back((600 + i * 20) / 600.0);
    }
    ASSERT_TRUE(waitForParams(delivered));
    encoder->shutdown();
    std::lock_guard lock(delivered.mutex);
    EXPECT_EQ(delivered.times, handedIn);
}

TEST_F(TDVideoEncoderSystemSampleBufferTest, AFirstFrameTheParameterWriterRefusesIsNotReported) {
    makeEncoder(96, 160, 1000000, {.folder = folder.path("no/such/folder")});
    for (int i = 0; i < 3; ++i) {
        const VideoSampleBuffer sample{numberedFrame(160, 96, i), CMTimeMake(i, 30),
                                       CMTimeMake(1, 30)};
        EXPECT_EQ(encoder->encodeFrame(sample), TDFrameResult::Refused) << "frame " << i;
    }
    // All three frames are refused, yet no recording error is logged for any of them.
    EXPECT_EQ(log.count("Error: encodeFrame failed!"), 0);
    // The parameter file's writer was never finished: shutdown must not wait for it.
    auto done = std::async(std::launch::async, [&] { encoder->shutdown(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(delivered.count(), 0u);
    EXPECT_TRUE(delivered.params.empty());
}

// ---- End to end through the table -----------------------------------------------------------

struct TableOutput {
    std::mutex mutex;
    ParamsSeen params;
    // Set once any packet arrives while no parameters have been announced.
    bool packetBeforeParams = false;
    std::vector<BuiltPacket> packets;
};

// Forwards to keepParams under the lock, as the table may call back from its own threads.
void tableParams(void *ctx, int width, int height, const uint8_t *sps, int spsSize,
                 const uint8_t *pps, int ppsSize, void *opaque) {
    auto *out = static_cast<TableOutput *>(opaque);
    std::lock_guard lock(out->mutex);
    keepParams(ctx, width, height, sps, spsSize, pps, ppsSize, &out->params);
}

void tablePacket(void *ctx, AVPacket *packet, void *opaque) {
    auto *out = static_cast<TableOutput *>(opaque);
    std::lock_guard lock(out->mutex);
    // Checked before the packet is kept, so it reflects the order in which the callbacks came.
    out->packetBeforeParams = out->packetBeforeParams || out->params.calls == 0;
    keepPacket(ctx, packet, &out->packets);
}

// Muxes Annex-B packets into an MP4 with the parameter sets as extradata, as the worker's
// muxer does.
bool muxToMp4(const std::string &path, TableOutput &out) {
    AVFormatContext *format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()) < 0) {
        return false;
    }
    AVStream *stream = avformat_new_stream(format, nullptr);
    stream->time_base = {1, 1000000};
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = out.params.width;
    par->height = out.params.height;
    // Extradata is the start-coded SPS followed by the PPS; av_mallocz leaves the padding after it
    // zeroed.
    Bytes extradata = out.params.sps;
    extradata.insert(extradata.end(), out.params.pps.begin(), out.params.pps.end());
    par->extradata =
        static_cast<uint8_t *>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, extradata.data(), extradata.size());
    par->extradata_size = static_cast<int>(extradata.size());
    // The file must open and the header go out before any packet; a failure skips the packets and
    // the trailer.
    bool ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(format, nullptr) >= 0;
    AVPacket *packet = av_packet_alloc();
    for (size_t i = 0; ok && i < out.packets.size(); ++i) {
        const BuiltPacket &built = out.packets[i];
        av_new_packet(packet, static_cast<int>(built.data.size()));
        std::memcpy(packet->data, built.data.data(), built.data.size());
        packet->pts = built.pts;
        packet->dts = built.dts;
        packet->flags = built.flags;
        packet->stream_index = 0;
        // Each packet lasts until the next one starts, and the last repeats the gap before it.
        packet->duration = i + 1 < out.packets.size() ? out.packets[i + 1].pts - built.pts
                                                      : built.pts - out.packets[i - 1].pts;
        // Writing the header may replace the stream's time base, so packets are rescaled from
        // microseconds to whatever it became.
        av_packet_rescale_ts(packet, {1, 1000000}, stream->time_base);
        ok = av_write_frame(format, packet) >= 0;
        av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(format) >= 0;
    av_packet_free(&packet);
    avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

// Pictures go in through encode (times in microseconds) or as sample buffers (times in a
// timescale of their own).
struct TablePath {
    const char *name;
    // true sends VideoSampleBuffers through encode_sample_buffer; false sends pictures through
    // encode.
    bool sampleBuffers;
    // Ticks per second for start and step.
    int32_t timescale;
    // Time of frame 0, in ticks.
    int64_t start;
    // Ticks between frames.
    int64_t step;
};

class TDVideoEncoderTableTest : public ::testing::TestWithParam<TablePath> {};

TEST_P(TDVideoEncoderTableTest, FramesComeOutAsPacketsThatDecodeOneByOneInOrder) {
    const TablePath &path = GetParam();
    TempFolder folder("venc");
    // The table writes into the process's temporary folder: the test run's sandbox.
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFrames = 40;
    // The slot table under test; every slot but alloc takes the context alloc returned.
    const TDVideoEncoder &table = TDVideoEncoderTable;

    void *ctx = table.alloc();
    ASSERT_NE(ctx, nullptr);
    TableOutput out;
    // Width comes before height here, unlike encoderForHeight.
    ASSERT_EQ(table.init(ctx, kWidth, kHeight, 2000000), 0);
    ASSERT_EQ(table.set_params_callback(ctx, tableParams, &out), 0);
    ASSERT_EQ(table.set_packet_callback(ctx, tablePacket, &out), 0);
    ASSERT_EQ(table.start(ctx), 0);
    std::vector<int64_t> times;
    for (int i = 0; i < kFrames; ++i) {
        const int64_t pts = path.start + int64_t{i} * path.step;
        // Worked: on the SampleBuffers path frame 1 is at 93003 ticks of 90000, 1033366.67 us,
        // truncated to 1033366; the packet's stamp must be that or one less.
        const int64_t ptsUs = pts * 1000000 / path.timescale;
        const PixelBufferRef frame = numberedFrame(kWidth, kHeight, i);
        const VideoSampleBuffer sample{frame, CMTimeMake(pts, path.timescale),
                                       CMTimeMake(path.step, path.timescale)};
        // Nonzero means not taken, so each frame is handed in again until encode returns 0.
        ASSERT_TRUE(waitFor([&] {
            return (path.sampleBuffers ? table.encode_sample_buffer(ctx, &sample)
                                       : table.encode(ctx, frame, ptsUs, 33367)) == 0;
        })) << "frame "
            << i;
        times.push_back(ptsUs);
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(out.mutex);
        return out.params.calls > 0;
    }));
    // Shuts down only after the parameters came; free then clears the caller's pointer.
    ASSERT_EQ(table.shutdown(ctx), 0);
    table.free(&ctx);
    EXPECT_EQ(ctx, nullptr);

    std::lock_guard lock(out.mutex);
    ASSERT_EQ(out.params.calls, 1);
    EXPECT_FALSE(out.packetBeforeParams);
    EXPECT_EQ(out.params.width, kWidth);
    EXPECT_EQ(out.params.height, kHeight);
    ASSERT_EQ(out.packets.size(), static_cast<size_t>(kFrames));
    // Counts packets since the last key frame, the key one counting as 1, so at most 8 means a key
    // frame at least every eight packets.
    int sinceKey = 0;
    for (size_t i = 0; i < out.packets.size(); ++i) {
        const BuiltPacket &packet = out.packets[i];
        EXPECT_EQ(packet.pts, packet.dts);
        EXPECT_LE(packet.pts, times[i]);
        EXPECT_GE(packet.pts, times[i] - 1) << "packet " << i;
        sinceKey = packet.flags & AV_PKT_FLAG_KEY ? 1 : sinceKey + 1;
        EXPECT_LE(sinceKey, 8) << "packet " << i;
    }
    // The stream must open with a key frame to decode from its first packet.
    EXPECT_TRUE(out.packets[0].flags & AV_PKT_FLAG_KEY);

    const std::string movie = folder.path("out.mp4");
    // The packets go through a real MP4 muxer and are read back, so their data and times must make
    // a valid movie.
    ASSERT_TRUE(muxToMp4(movie, out));
    AVFormatContext *format = nullptr;
    ASSERT_GE(avformat_open_input(&format, movie.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    H264Decoder decoder;
    AVPacket *packet = av_packet_alloc();
    const AVCodecParameters *par = format->streams[0]->codecpar;
    // The decoder takes Annex-B; the file holds length-prefixed units behind an avcC record.
    const Bytes params = [&] {
        auto parser = TDUnitParser::initWithParams(
            Bytes(par->extradata, par->extradata + par->extradata_size));
        return annexB({parser->sps(), parser->pps()});
    }();
    int demuxed = 0;
    while (av_read_frame(format, packet) >= 0) {
        // The parameter sets from the file's avcC record go in front of the first packet only.
        Bytes unit = demuxed++ == 0 ? params : Bytes{};
        // Each length-prefixed unit becomes start-coded: the four bytes 00 00 01 2C would mean a
        // unit of 300 bytes.
        for (int at = 0; at + 4 <= packet->size;) {
            const uint32_t length = static_cast<uint32_t>(packet->data[at]) << 24 |
                                    packet->data[at + 1] << 16 | packet->data[at + 2] << 8 |
                                    packet->data[at + 3];
            unit.insert(unit.end(), {0, 0, 0, 1});
            unit.insert(unit.end(), packet->data + at + 4, packet->data + at + 4 + length);
            at += 4 + static_cast<int>(length);
        }
        decoder.decode(unit);
        av_packet_unref(packet);
    }
    decoder.flush();
    av_packet_free(&packet);
    avformat_close_input(&format);

    // One demuxed packet per frame, so the mux neither split nor merged a frame.
    EXPECT_EQ(demuxed, kFrames);
    EXPECT_TRUE(decoder.ok());
    ASSERT_EQ(decoder.frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(decoder.frames[i].width, kWidth);
        EXPECT_EQ(decoder.frames[i].height, kHeight);
        EXPECT_TRUE(showsFrame(decoder.frames[i].patchLuma, i)) << "frame " << i;
    }
}

// Pictures start at 1 s in steps of 33367 us. SampleBuffers use 90000 ticks per second with steps
// of 3003 ticks, 33366.67 us each, so truncation to whole microseconds is exercised.
INSTANTIATE_TEST_SUITE_P(Paths, TDVideoEncoderTableTest,
                         ::testing::Values(TablePath{"Pictures", false, 1000000, 1000000, 33367},
                                           TablePath{"SampleBuffers", true, 90000, 90000, 3003}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(TDVideoEncoderTableSlotsTest, ABusyEncoderAnswersEagainAndAFailedOneANegativeStatus) {
    const TDVideoEncoder &table = TDVideoEncoderTable;
    TableOutput out;
    void *ctx = table.alloc();
    ASSERT_EQ(table.init(ctx, 1280, 720, 4000000), 0);
    ASSERT_EQ(table.set_params_callback(ctx, tableParams, &out), 0);
    ASSERT_EQ(table.set_packet_callback(ctx, tablePacket, &out), 0);
    ASSERT_EQ(table.start(ctx), 0);
    const PixelBufferRef frame = numberedFrame(1280, 720, 0);
    // Far faster than 720p encodes: the writer's queue fills.
    int status = 0;
    int64_t ptsUs = 0;
    // Stops at the first nonzero status, after at most 1000 frames.
    for (int i = 0; i < 1000 && status == 0; ++i) {
        ptsUs += 33333;
        status = table.encode(ctx, frame, ptsUs, 0);
    }
    // The busy answer is FFmpeg's EAGAIN code.
    EXPECT_EQ(status, AVERROR(EAGAIN));
    // A picture of a time before the last one cannot go into the movie: an error.
    ASSERT_TRUE(waitFor([&] {
        // pts 0 lies before every earlier frame; EAGAIN only means busy, so the wait ends at the
        // first other answer.
        status = table.encode(ctx, frame, 0, 0);
        return status != AVERROR(EAGAIN);
    }));
    EXPECT_LT(status, 0);
    table.shutdown(ctx);
    table.free(&ctx);
}

TEST(TDVideoEncoderTableSlotsTest, SlotsRefuseAMissingContextOrSampleBuffer) {
    const TDVideoEncoder &table = TDVideoEncoderTable;
    EXPECT_LT(table.init(nullptr, 16, 16, 1000), 0);
    EXPECT_LT(table.start(nullptr), 0);
    EXPECT_LT(table.encode(nullptr, nullptr, 0, 0), 0);
    // Shutting down a null context returns 0.
    EXPECT_EQ(table.shutdown(nullptr), 0);
    void *ctx = table.alloc();
    EXPECT_LT(table.start(ctx), 0) << "started before init";
    EXPECT_LT(table.encode_sample_buffer(ctx, nullptr), 0);
    table.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // A second free, and a free of a null pointer, must be tolerated; ctx is already null here.
    table.free(&ctx);
    table.free(nullptr);
}

}  // namespace
