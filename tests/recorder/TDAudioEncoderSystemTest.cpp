/*
 * Tests an encoder type that turns interleaved 16-bit PCM sample buffers into AAC packets through
 * a system audio converter. Its static helpers are checked on their own: the ADTS header builder,
 * the walk of a magic cookie for its AudioSpecificConfig, and the codec lookup. Stream tests
 * follow the order the encoder needs: create it with initWithBitrate and an output block,
 * optionally turn on ADTS, prepare it with a stream description, then feed buffers with
 * encodeSampleBuffer. Packets arrive through the block on another thread, so a Collector guarded
 * by a mutex and condition variable gathers them, and tests wait on a packet count. Lifetime tests
 * check that queued work keeps the encoder alive and that dropping it from inside its own output
 * block works.
 */
#include "recorder/TDAudioEncoderSystem.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/recorder/AudioFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packed, signed, interleaved 16-bit PCM description with one frame per packet, so bytes
// per frame and per packet are 2 per channel: stereo gives 4.
AudioStreamBasicDescription pcmFormat(uint32_t sampleRate, uint32_t channels) {
    return AudioStreamBasicDescription{
        .sampleRate = static_cast<double>(sampleRate),
        .formatID = kAudioFormatLinearPCM,
        .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
        .bytesPerPacket = 2 * channels,
        .framesPerPacket = 1,
        .bytesPerFrame = 2 * channels,
        .channelsPerFrame = channels,
        .bitsPerChannel = 16,
    };
}

// What the output block delivered, in order.
class Collector {
public:
    // The block captures this, so the Collector must outlive the encoder's last delivery; each
    // call appends the packet and its time under the lock and then wakes any waiter.
    TDAudioEncoderSystem::DataOutputBlock block() {
        return [this](TDAudioEncoderSystem *, const Bytes &data, double presentationTime) {
            std::lock_guard lock(mutex_);
            packets_.push_back(data);
            times_.push_back(presentationTime);
            changed_.notify_all();
        };
    }
    // Returns false after 20 s instead of hanging, so callers wrap it in ASSERT_TRUE; the
    // predicate form also covers packets that arrived before the wait began and spurious wakeups.
    bool waitForCount(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return packets_.size() >= count; });
    }
    // Returns a copy taken under the lock, so the caller can read it while the block keeps
    // appending.
    std::vector<Bytes> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::vector<double> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> packets_;
    std::vector<double> times_;
};

// Sample buffers of 1024 frames of a 440 Hz tone, one second apart from 10 s on.
std::vector<SampleBufferRef> toneBuffers(uint32_t sampleRate, uint32_t channels, int count) {
    // One continuous tone is cut into the buffers, so its phase carries across buffer boundaries.
    const std::vector<int16_t> pcm = audio_fixtures::sine(440, static_cast<int>(sampleRate),
                                                          static_cast<int>(channels), 1024 * count);
    std::vector<SampleBufferRef> buffers;
    const size_t samplesPerBuffer = 1024 * channels;
    for (int i = 0; i < count; ++i) {
        auto buffer = std::make_shared<SampleBuffer>();
        // Buffer i starts i * 1024 * channels samples in: for stereo, buffer 2 starts at sample
        // 4096, which is byte 8192.
        const auto *begin = reinterpret_cast<const uint8_t *>(pcm.data() + i * samplesPerBuffer);
        buffer->data.assign(begin, begin + samplesPerBuffer * sizeof(int16_t));
        // Each buffer is stamped 1024 / sampleRate seconds after the one before, so at 44100 Hz
        // buffer 1 is stamped about 10.0232 s.
        buffer->presentationTime = 10.0 + i * 1024.0 / sampleRate;
        buffer->format = pcmFormat(sampleRate, channels);
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// One row per check: the settings the encoder is created with, a payload length, and the exact
// 7-byte header expected for it.
struct AdtsCase {
    uint32_t sampleRate;
    uint32_t channels;
    size_t packetLength;
    Bytes header;
};

TEST(TDAudioEncoderSystemTest, AdtsHeaderFollowsTheStream) {
    const AdtsCase cases[] = {
        {44100, 1, 371, {0xFF, 0xF9, 0x50, 0x40, 0x2F, 0x5F, 0xFC}},
        {44100, 1, 0, {0xFF, 0xF9, 0x50, 0x40, 0x00, 0xFF, 0xFC}},
        {48000, 2, 371, {0xFF, 0xF9, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}},
        {44100, 2, 1017, {0xFF, 0xF9, 0x50, 0x80, 0x80, 0x1F, 0xFC}},
        {22050, 1, 2041, {0xFF, 0xF9, 0x5C, 0x41, 0x00, 0x1F, 0xFC}},  // length above 11 bits
        {96000, 6, 100, {0xFF, 0xF9, 0x41, 0x80, 0x0D, 0x7F, 0xFC}},   // 5.1: top config bit
        {48000, 8, 0, {0xFF, 0xF9, 0x4D, 0xC0, 0x00, 0xFF, 0xFC}},     // 7.1 is configuration 7
        {8000, 2, 8184, {0xFF, 0xF9, 0x6C, 0x83, 0xFF, 0xFF, 0xFC}},   // the longest frame
    };
    for (const AdtsCase &c : cases) {
        // The header depends only on the rate and channel count given at creation and on the
        // length, so no prepare step or output block is needed.
        auto encoder = TDAudioEncoderSystem::initWithBitrate(64000, c.sampleRate, c.channels, {});
        EXPECT_EQ(encoder->adtsDataForPacketLength(c.packetLength), c.header)
            << c.sampleRate << " Hz, " << c.channels << " channels, " << c.packetLength << " bytes";
    }
}

struct CookieCase {
    const char *name;
    Bytes cookie;
    Bytes config;  // empty: none found
};

TEST(TDAudioEncoderSystemTest, MagicCookieWalkFindsTheAudioSpecificConfig) {
    const Bytes fixed(13, 0x11);  // the decoder configuration's fixed fields
    // Concatenates the parts in order, so each cookie reads as a sequence of tagged descriptors.
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    // The rows cover descriptor sizes written in one or several bytes, a leading descriptor with
    // an unexpected tag, missing or empty descriptors, a size that runs past the end, and input
    // cut short.
    const CookieCase cases[] = {
        {"LongSizes",
         join({{0x03, 0x80, 0x80, 0x80, 0x22, 0x00, 0x01, 0x00},
               {0x04, 0x80, 0x80, 0x80, 0x14},
               fixed,
               {0x05, 0x80, 0x80, 0x80, 0x02, 0x11, 0x90},
               {0x06, 0x80, 0x80, 0x80, 0x01, 0x02}}),
         {0x11, 0x90}},
        {"ShortSizes",
         join({{0x03, 0x19, 0x00, 0x01, 0x00}, {0x04, 0x11}, fixed, {0x05, 0x02, 0x12, 0x10}}),
         {0x12, 0x10}},
        {"TwoByteSize",
         join({{0x03, 0x81, 0x10, 0x00, 0x01, 0x00},
               {0x04, 0x81, 0x00},
               fixed,
               {0x05, 0x81, 0x00},
               Bytes(128, 0x2B)}),
         Bytes(128, 0x2B)},
        {"FirstNotEsDescriptor",
         join({{0x10, 0x20, 0xAA, 0xBB}, {0x04, 0x11}, fixed, {0x05, 0x02, 0x13, 0x88}}),
         {0x13, 0x88}},
        {"NoDecoderConfiguration",
         join({{0x03, 0x19, 0x00, 0x01, 0x00}, {0x06, 0x11}, fixed, {0x05, 0x02, 0x12, 0x10}}),
         {}},
        {"NoSpecificInfo",
         join({{0x03, 0x19, 0x00, 0x01, 0x00}, {0x04, 0x11}, fixed, {0x06, 0x01, 0x02}}),
         {}},
        {"EmptySpecificInfo",
         join({{0x03, 0x19, 0x00, 0x01, 0x00}, {0x04, 0x11}, fixed, {0x05, 0x00}}),
         {}},
        {"SizePastTheEnd",
         join({{0x03, 0x19, 0x00, 0x01, 0x00}, {0x04, 0x11}, fixed, {0x05, 0x40, 0x12, 0x10}}),
         {}},
        {"CutInTheFixedFields", join({{0x03, 0x19, 0x00, 0x01, 0x00}, {0x04, 0x11, 0x40}}), {}},
        {"OnlyATag", {0x03}, {}},
        {"Empty", {}, {}},
    };
    for (const CookieCase &c : cases) {
        SCOPED_TRACE(c.name);
        // For the Empty row, data() may be null with a size of 0; a null result means no config
        // was found.
        auto config = TDAudioEncoderSystem::audioSpecificConfigFromMagicCookie(c.cookie.data(),
                                                                               c.cookie.size());
        // An empty expected config marks a row where the walk must give up.
        if (c.config.empty()) {
            EXPECT_EQ(config, nullptr);
        } else {
            ASSERT_NE(config, nullptr);
            EXPECT_EQ(*config, c.config);
        }
    }
}

TEST(TDAudioEncoderSystemTest, FindsTheAacEncoderInTheSystemList) {
    // LogCapture counts logged lines, so the test can check how often a failing lookup reports its
    // error.
    testing_support::LogCapture log;
    const AudioClassDescription *codec = TDAudioEncoderSystem::getAudioClassDescriptionWithType(
        kAudioFormatMPEG4AAC, kBuiltInAudioCodecManufacturer);
    // The AAC encoder must be present in the system codec list for the stream tests to run at all.
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->subType, kAudioFormatMPEG4AAC);
    EXPECT_EQ(codec->manufacturer, kBuiltInAudioCodecManufacturer);
    // The same record every time.
    EXPECT_EQ(TDAudioEncoderSystem::getAudioClassDescriptionWithType(
                  kAudioFormatMPEG4AAC, kBuiltInAudioCodecManufacturer),
              codec);

    // A matching type with an unknown manufacturer gives null instead of some other AAC codec.
    EXPECT_EQ(TDAudioEncoderSystem::getAudioClassDescriptionWithType(kAudioFormatMPEG4AAC,
                                                                     AudioFourCC("none")),
              nullptr);
    EXPECT_EQ(TDAudioEncoderSystem::getAudioClassDescriptionWithType(
                  kAudioFormatLinearPCM, kBuiltInAudioCodecManufacturer),
              nullptr);
    // Across all the lookups above, the unsupported-format error is logged exactly once.
    EXPECT_EQ(log.count("error getting audio format propery info: " +
                        std::to_string(kAudioFormatUnsupportedDataFormatError)),
              1);
}

struct StreamCase {
    const char *name;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitrate;  // 0: the codec's own
    bool adts;
    Bytes config;  // how the AudioSpecificConfig in extraData begins
};

// Each StreamCase row runs the whole encode and decode round trip below.
class TDAudioEncoderSystemStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(TDAudioEncoderSystemStreamTest, PacketsDecodeBackToTheTone) {
    const StreamCase &c = GetParam();
    Collector collector;
    auto encoder = TDAudioEncoderSystem::initWithBitrate(c.bitrate, c.sampleRate, c.channels,
                                                         collector.block());
    encoder->setAddADTSHeader(c.adts);
    // extraData exists only after a successful prepare, so both are asserted before the config
    // bytes are read.
    ASSERT_TRUE(encoder->prepareWithStreamDescription(pcmFormat(c.sampleRate, c.channels)));
    ASSERT_NE(encoder->extraData(), nullptr);
    ASSERT_GE(encoder->extraData()->size(), 2u);
    // Only the first two bytes are compared, since the rest of the config may vary.
    EXPECT_EQ(Bytes(encoder->extraData()->begin(), encoder->extraData()->begin() + 2), c.config);

    // Two seconds in whole buffers, rounded down: 96000 / 1024 gives 93 buffers at 48000 Hz, and
    // 88200 / 1024 gives 86 at 44100 Hz.
    const int buffers = static_cast<int>(2 * c.sampleRate / 1024);
    const std::vector<SampleBufferRef> input = toneBuffers(c.sampleRate, c.channels, buffers);
    for (const SampleBufferRef &buffer : input) {
        encoder->encodeSampleBuffer(buffer);
    }
    // The encoder holds one frame back: the first buffer gives no packet.
    ASSERT_TRUE(collector.waitForCount(static_cast<size_t>(buffers - 1)));
    const std::vector<Bytes> packets = collector.packets();
    const std::vector<double> times = collector.times();
    ASSERT_EQ(packets.size(), static_cast<size_t>(buffers - 1));
    for (size_t i = 0; i < times.size(); ++i) {
        // Packet i carries the time of input buffer i + 1, one buffer later than its first sample.
        EXPECT_DOUBLE_EQ(times[i], input[i + 1]->presentationTime) << i;
    }

    audio_fixtures::Decoded decoded;
    if (c.adts) {
        // Every packet must begin with a header built for its own payload length, that is, its
        // size minus 7.
        for (const Bytes &packet : packets) {
            ASSERT_GE(packet.size(), 7u);
            const Bytes header(packet.begin(), packet.begin() + 7);
            EXPECT_EQ(header, encoder->adtsDataForPacketLength(packet.size() - 7));
        }
        // ADTS packets carry their own configuration, so the decoder parses them with no
        // extradata.
        decoded = audio_fixtures::decode(AV_CODEC_ID_AAC, packets, {}, /*parse=*/true);
    } else {
        // A raw packet must not start with the ADTS sync pattern of 0xFF followed by a high nibble
        // of 0xF.
        ASSERT_FALSE(packets.front().size() >= 2 && packets.front()[0] == 0xFF &&
                     (packets.front()[1] & 0xF0) == 0xF0);
        // Raw packets can be decoded only with the AudioSpecificConfig from extraData.
        decoded = audio_fixtures::decode(AV_CODEC_ID_AAC, packets, *encoder->extraData());
    }
    EXPECT_EQ(decoded.sampleRate, static_cast<int>(c.sampleRate));
    ASSERT_EQ(decoded.channels.size(), c.channels);
    // The decoded length must come within one frame of the delivered packets times 1024.
    EXPECT_NEAR(static_cast<double>(decoded.frames()), (buffers - 1) * 1024.0, 1024.0);
    // A quarter second is skipped at each end to leave out start-up and flush transients: 12000
    // samples at 48000 Hz.
    const size_t begin = c.sampleRate / 4;
    const size_t end = decoded.frames() - c.sampleRate / 4;
    for (const auto &channel : decoded.channels) {
        EXPECT_NEAR(
            audio_fixtures::toneFrequency(channel, static_cast<int>(c.sampleRate), begin, end),
            440.0, 2.0);
        // 0.354 is the RMS of a sine of amplitude 0.5, checked here within 0.05.
        EXPECT_NEAR(audio_fixtures::rms(channel, begin, end), 0.354, 0.05);
    }
}

// Each row's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Streams, TDAudioEncoderSystemStreamTest,
    ::testing::Values(StreamCase{"Adts48000Stereo", 48000, 2, 96000, true, {0x11, 0x90}},
                      StreamCase{"Adts44100Mono", 44100, 1, 64000, true, {0x12, 0x08}},
                      StreamCase{"Raw48000Stereo", 48000, 2, 96000, false, {0x11, 0x90}},
                      StreamCase{"AdtsDefaultRate", 44100, 2, 0, true, {0x12, 0x10}}),
    [](const auto &row) { return std::string(row.param.name); });

// Feeds buffers smaller than a frame and checks that the encoder joins them into whole 1024-sample
// frames.
TEST(TDAudioEncoderSystemTest, SmallBuffersAreGatheredIntoWholeFrames) {
    Collector collector;
    auto encoder = TDAudioEncoderSystem::initWithBitrate(64000, 44100, 2, collector.block());
    encoder->setAddADTSHeader(true);
    ASSERT_TRUE(encoder->prepareWithStreamDescription(pcmFormat(44100, 2)));
    // Half a frame per buffer: one packet for every two buffers once the encoder is primed.
    const std::vector<int16_t> pcm = audio_fixtures::sine(440, 44100, 2, 512 * 40);
    for (int i = 0; i < 40; ++i) {
        auto buffer = std::make_shared<SampleBuffer>();
        // Buffer i starts at sample i * 1024, which is 512 stereo frames; 2048 bytes is those 512
        // frames at 4 bytes each.
        const auto *begin = reinterpret_cast<const uint8_t *>(pcm.data() + i * 1024);
        buffer->data.assign(begin, begin + 2048);
        buffer->presentationTime = i * 512.0 / 44100;
        buffer->format = pcmFormat(44100, 2);
        encoder->encodeSampleBuffer(buffer);
    }
    // 40 half-frame buffers make 20 frames, and one frame held back leaves 19 packets.
    ASSERT_TRUE(collector.waitForCount(19));
    const audio_fixtures::Decoded decoded =
        audio_fixtures::decode(AV_CODEC_ID_AAC, collector.packets(), {}, true);
    EXPECT_NEAR(static_cast<double>(decoded.frames()), 19 * 1024.0, 1024.0);
    ASSERT_EQ(decoded.channels.size(), 2u);
    // The pitch window from 2048 to 17 * 1024 stays inside the 19 decoded frames.
    EXPECT_NEAR(audio_fixtures::toneFrequency(decoded.channels[0], 44100, 2048, 17 * 1024), 440.0,
                2.0);
}

TEST(TDAudioEncoderSystemTest, FailedPrepareLeavesEncodesWithoutOutput) {
    testing_support::LogCapture log;
    Collector collector;
    auto encoder = TDAudioEncoderSystem::initWithBitrate(64000, 44100, 2, collector.block());
    AudioStreamBasicDescription floatPcm = pcmFormat(44100, 2);
    // Float samples are refused by the converter, which makes prepare fail.
    floatPcm.formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    floatPcm.bitsPerChannel = 32;
    floatPcm.bytesPerFrame = floatPcm.bytesPerPacket = 8;
    EXPECT_FALSE(encoder->prepareWithStreamDescription(floatPcm));
    EXPECT_EQ(log.count("setup converter error: " +
                        std::to_string(kAudioConverterErr_FormatNotSupported)),
              1);
    // A failed prepare leaves no extraData behind.
    EXPECT_EQ(encoder->extraData(), nullptr);

    for (const SampleBufferRef &buffer : toneBuffers(44100, 2, 4)) {
        encoder->encodeSampleBuffer(buffer);
    }
    // Empty and null buffers must be taken without a crash and without output.
    encoder->encodeSampleBuffer(std::make_shared<SampleBuffer>());  // no data
    encoder->encodeSampleBuffer(nullptr);
    // Queued work holds the encoder: it is released once everything queued has run.
    const std::weak_ptr<TDAudioEncoderSystem> weak = encoder;
    // Only the test's reference is dropped here; the weak pointer expires after all queued encode
    // work has finished.
    encoder.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return weak.expired(); }, 20));
    EXPECT_TRUE(collector.packets().empty());
    // The DEALLOC line shows that the destructor actually ran, not only that the reference count
    // fell to zero.
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return log.count("TDAudioEncoderSystem DEALLOC!") >= 1; }, 20));
}

// The output block clears the very shared_ptr that holds the encoder, while it runs on the
// encoder's own callback queue.
TEST(TDAudioEncoderSystemTest, ReleasedInsideItsOwnOutputBlock) {
    testing_support::LogCapture log;
    std::shared_ptr<TDAudioEncoderSystem> encoder;
    std::mutex mutex;
    int delivered = 0;
    encoder = TDAudioEncoderSystem::initWithBitrate(
        64000, 44100, 1, [&](TDAudioEncoderSystem *, const Bytes &, double) {
            std::lock_guard lock(mutex);
            ++delivered;
            encoder.reset();  // the caller lets go from the callback queue
        });
    ASSERT_TRUE(encoder->prepareWithStreamDescription(pcmFormat(44100, 1)));
    // keep holds a second reference, so the first reset inside the callback does not end the
    // encoder while the test is still feeding buffers.
    std::shared_ptr<TDAudioEncoderSystem> keep = encoder;
    const std::weak_ptr<TDAudioEncoderSystem> weak = encoder;
    for (const SampleBufferRef &buffer : toneBuffers(44100, 1, 6)) {
        keep->encodeSampleBuffer(buffer);
    }
    keep.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return weak.expired(); }, 20));
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return log.count("TDAudioEncoderSystem DEALLOC!") >= 1; }, 20));
    std::lock_guard lock(mutex);
    // Six buffers with one held back give five deliveries, and all five arrive even though the
    // first callback already cleared encoder.
    EXPECT_EQ(delivered, 5);
}

}  // namespace
