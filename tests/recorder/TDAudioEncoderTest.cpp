/*
 * Tests a C function table that wraps libavcodec: alloc, init with input and output layout, codec
 * index and bitrate, encode of at most one frame of interleaved 16-bit PCM with a microsecond
 * stamp, flush, a packet callback, extradata and free. The Encoder wrapper owns one context,
 * registers a static callback that copies each packet, and cuts PCM into frame_bytes pieces
 * stamped from the sample count or by a caller's function. The tests check the opened codec's
 * settings, refused init arguments, microsecond timestamps with silence filling the time line
 * before the first sound, dropping of packets dated before zero, flushing, resampling and channel
 * changes, padding of short deliveries, and a continuous packet run under drifting stamps.
 * Decoding through audio_fixtures confirms the pitch, level and length of what was encoded.
 */
#include "recorder/TDAudioEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "tests/recorder/AudioFixtures.h"

namespace {

// Time base for converting sample counts to the microseconds that packets carry.
constexpr AVRational kMicroseconds = {1, 1000000};

// A copy of one delivered AVPacket, kept after the original has been released.
struct Packet {
    std::vector<uint8_t> data;
    int64_t pts;
    int64_t dts;
    int64_t duration;
    int streamIndex;
};

// One encoder context over the table, collecting what it delivers.
class Encoder {
public:
    // The context is allocated here and freed in the destructor; free takes its address so it can
    // null it, and copying is deleted so two wrappers never free the same context.
    Encoder() : ctx_(TDAudioEncoderTable.alloc()) {}
    ~Encoder() { TDAudioEncoderTable.free(&ctx_); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Stores the input layout for the stamp arithmetic in encodeAll; the packet callback is
    // registered only after init succeeds.
    int init(int inChannels, int inRate, int codecIndex, int outChannels, int outRate,
             int bitRate = 64000) {
        inChannels_ = inChannels;
        inRate_ = inRate;
        const int ret = TDAudioEncoderTable.init(ctx_, inChannels, inRate, codecIndex, outChannels,
                                                 outRate, bitRate);
        if (ret >= 0) {
            TDAudioEncoderTable.set_packet_callback(ctx_, &Encoder::onPacket, this);
        }
        return ret;
    }

    // Feeds the PCM in pieces of frame_bytes, time stamps counted from the samples.
    void encodeAll(const std::vector<int16_t> &pcm, int64_t firstPtsUs) {
        // Samples per frame come from frame_bytes divided by 2 bytes times the channel count: AAC
        // stereo gives 4096 / 4 = 1024.
        const int64_t frameSamples = TDAudioEncoderTable.frame_bytes(ctx_) / (2 * inChannels_);
        encodeStamped(pcm, [&](int64_t k) {
            // Frame k is stamped first + k * frameSamples * 1e6 / rate, rounded: k = 1 at 44100 Hz
            // adds 23220 µs.
            return firstPtsUs + av_rescale(k * frameSamples, 1000000, inRate_);
        });
    }

    // Feeds the PCM a frame at a time, frame k stamped stampUs(k).
    template <typename Stamp>
    void encodeStamped(const std::vector<int16_t> &pcm, Stamp stampUs) {
        const int frameBytes = TDAudioEncoderTable.frame_bytes(ctx_);
        ASSERT_GT(frameBytes, 0);
        const auto *bytes = reinterpret_cast<const uint8_t *>(pcm.data());
        const size_t total = pcm.size() * sizeof(int16_t);
        int64_t k = 0;
        // Steps one frame of bytes at a time; the last piece is shorter when the total is not a
        // whole number of frames.
        for (size_t offset = 0; offset < total; offset += static_cast<size_t>(frameBytes), ++k) {
            const auto size =
                static_cast<int32_t>(std::min(total - offset, static_cast<size_t>(frameBytes)));
            // Every piece must be accepted with 0, and a failure stops the loop through ASSERT.
            ASSERT_EQ(TDAudioEncoderTable.encode(ctx_, bytes + offset, size, stampUs(k)), 0);
        }
    }

    void flush() { EXPECT_EQ(TDAudioEncoderTable.flush(ctx_), 0); }

    std::vector<std::vector<uint8_t>> payloads() const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &p : packets) {
            out.push_back(p.data);
        }
        return out;
    }
    // Returns an empty vector when there is no extradata, as for MP3.
    std::vector<uint8_t> extradata() {
        const uint8_t *data = nullptr;
        int size = 0;
        if (TDAudioEncoderTable.get_extradata(ctx_, &data, &size) < 0) {
            return {};
        }
        return {data, data + size};
    }

    // Returns a reference so a test can pass the context straight to the table's functions.
    void *&ctx() { return ctx_; }
    std::vector<Packet> packets;
    // Counts callbacks whose context argument is not this wrapper's own, which must stay 0.
    int callbacksWithOtherContext = 0;

private:
    // Static so it fits the C callback signature, with opaque carrying the wrapper.
    static void onPacket(void *encoderCtx, AVPacket *packet, void *opaque) {
        auto *self = static_cast<Encoder *>(opaque);
        if (encoderCtx != self->ctx_) {
            ++self->callbacksWithOtherContext;
        }
        // The payload is copied out because the packet is unreferenced right after.
        self->packets.push_back(Packet{{packet->data, packet->data + packet->size},
                                       packet->pts,
                                       packet->dts,
                                       packet->duration,
                                       packet->stream_index});
        // Takes the packet over, as the worker does.
        av_packet_unref(packet);
    }

    void *ctx_;
    int inChannels_ = 0;
    int inRate_ = 0;
};

// Rescales a sample count to microseconds: 1024 samples at 44100 Hz give 23220 µs.
int64_t samplesToUs(int64_t samples, int rate) {
    return av_rescale_q(samples, AVRational{1, rate}, kMicroseconds);
}

TEST(TDAudioEncoderTest, AcceptsSigned16BitPcmIntoAacOrMp3Only) {
    EXPECT_TRUE(TDAudioEncoderTable.accepts_sample_format(AV_SAMPLE_FMT_S16));
    for (int format : {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16P,
                       AV_SAMPLE_FMT_FLTP}) {
        EXPECT_FALSE(TDAudioEncoderTable.accepts_sample_format(format)) << format;
    }
    // Indices from -1 to 4 reach past both ends of the table; only AAC and MP3 may be accepted.
    for (int index = -1; index <= 4; ++index) {
        EXPECT_EQ(TDAudioEncoderTable.accepts_codec(index),
                  index == TDAudioCodecAAC || index == TDAudioCodecMP3)
            << index;
    }
}

struct SettingsCase {
    const char *name;
    int codecIndex;
    AVCodecID codecId;
    AVSampleFormat outFormat;
    int frameSamples;
    int frameBytes;
    int profile;
    int strictness;
    bool extradata;
};

// Opens each codec with the same layout in and out and compares the codec context with the row.
class TDAudioEncoderSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(TDAudioEncoderSettingsTest, OpensTheEncoderAsTheMuxerExpects) {
    const SettingsCase &c = GetParam();
    Encoder encoder;
    ASSERT_EQ(encoder.init(2, 44100, c.codecIndex, 2, 44100, 64000), 0);

    EXPECT_EQ(TDAudioEncoderTable.frame_bytes(encoder.ctx()), c.frameBytes);
    const AVCodecContext *cc = TDAudioEncoderTable.codec_context(encoder.ctx());
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->codec_id, c.codecId);
    EXPECT_EQ(cc->frame_size, c.frameSamples);
    EXPECT_EQ(cc->sample_fmt, c.outFormat);
    EXPECT_EQ(cc->sample_rate, 44100);
    EXPECT_EQ(cc->ch_layout.nb_channels, 2);
    // The time base is one sample, 1 / 44100, so packet durations count samples.
    EXPECT_EQ(cc->time_base.num, 1);
    EXPECT_EQ(cc->time_base.den, 44100);
    EXPECT_EQ(cc->bit_rate, 64000);
    // rc_max_rate is expected to equal the bitrate.
    EXPECT_EQ(cc->rc_max_rate, 64000);
    EXPECT_EQ(cc->profile, c.profile);
    EXPECT_EQ(cc->strict_std_compliance, c.strictness);
    // The global header flag puts the codec configuration in extradata and not in each packet.
    EXPECT_TRUE(cc->flags & AV_CODEC_FLAG_GLOBAL_HEADER);

    // data starts non-null and size starts at -1, so the failing case proves that get_extradata
    // clears both.
    const uint8_t *data = reinterpret_cast<const uint8_t *>(&data);
    int size = -1;
    const int ret = TDAudioEncoderTable.get_extradata(encoder.ctx(), &data, &size);
    if (c.extradata) {
        ASSERT_EQ(ret, 0);
        ASSERT_GE(size, 2);
        // AudioSpecificConfig: object type 2 (low complexity), 44100 Hz (index 4), 2 channels.
        EXPECT_EQ(data[0], 0x12);
        EXPECT_EQ(data[1], 0x10);
    } else {
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, TDAudioEncoderSettingsTest,
    ::testing::Values(SettingsCase{"AAC", TDAudioCodecAAC, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP,
                                   1024, 4096, FF_PROFILE_AAC_LOW, FF_COMPLIANCE_EXPERIMENTAL,
                                   true},
                      SettingsCase{"MP3", TDAudioCodecMP3, AV_CODEC_ID_MP3, AV_SAMPLE_FMT_S16P,
                                   1152, 4608, 0, 0, false}),
    [](const auto &row) { return std::string(row.param.name); });

struct RefusalCase {
    const char *name;
    int inChannels;
    int inRate;
    int codecIndex;
    int outChannels;
    int outRate;
    bool exactlyMinusOne;  // else any negative code
};

class TDAudioEncoderRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// After a refused init, encode must fail and flush must still return 0.
TEST_P(TDAudioEncoderRefusalTest, InitFails) {
    const RefusalCase &c = GetParam();
    Encoder encoder;
    const int ret = encoder.init(c.inChannels, c.inRate, c.codecIndex, c.outChannels, c.outRate);
    if (c.exactlyMinusOne) {
        EXPECT_EQ(ret, -1);
    } else {
        EXPECT_LT(ret, 0);
    }
    // Nothing to encode into, and nothing breaks.
    const std::vector<uint8_t> pcm(64, 0);
    EXPECT_LT(TDAudioEncoderTable.encode(encoder.ctx(), pcm.data(), 64, 0), 0);
    EXPECT_EQ(TDAudioEncoderTable.flush(encoder.ctx()), 0);
}

// The rows: the PCM16 index, which opens no encoder, indices out of range, an output rate above
// the input rate, and zero or negative channel counts and rates.
INSTANTIATE_TEST_SUITE_P(
    Cases, TDAudioEncoderRefusalTest,
    ::testing::Values(RefusalCase{"NoPcmEncoder", 2, 44100, TDAudioCodecPCM16, 2, 44100, true},
                      RefusalCase{"IndexZero", 2, 44100, 0, 2, 44100, true},
                      RefusalCase{"IndexFour", 2, 44100, 4, 2, 44100, true},
                      RefusalCase{"RateIncrease", 2, 44100, TDAudioCodecAAC, 2, 48000, true},
                      RefusalCase{"RateIncreaseMp3", 2, 22050, TDAudioCodecMP3, 2, 44100, true},
                      RefusalCase{"NoInputChannels", 0, 44100, TDAudioCodecAAC, 2, 44100, false},
                      RefusalCase{"NoOutputChannels", 2, 44100, TDAudioCodecAAC, 0, 44100, false},
                      RefusalCase{"NoOutputRate", 2, 44100, TDAudioCodecAAC, 2, 0, false},
                      RefusalCase{"NegativeOutputRate", 2, 44100, TDAudioCodecMP3, 2, -44100,
                                  false}),
    [](const auto &row) { return std::string(row.param.name); });

// free nulls the caller's pointer, and freeing it a second time or passing nullptr must do
// nothing.
TEST(TDAudioEncoderTest, FreeClearsThePointerAndToleratesNone) {
    void *ctx = TDAudioEncoderTable.alloc();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TDAudioEncoderTable.init(ctx, 2, 44100, TDAudioCodecAAC, 2, 44100, 64000), 0);
    TDAudioEncoderTable.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    TDAudioEncoderTable.free(&ctx);
    TDAudioEncoderTable.free(nullptr);
}

TEST(TDAudioEncoderTest, PacketsCarryMicrosecondsAndSilenceFillsTheTimeLineBeforeTheSound) {
    Encoder encoder;
    ASSERT_EQ(encoder.init(2, 44100, TDAudioCodecAAC, 2, 44100), 0);
    // One second in: the time line starts at 0, where a movie file would otherwise move the
    // first sound.
    encoder.encodeAll(audio_fixtures::sine(440, 44100, 2, 1024 * 8), 1000000);
    encoder.flush();

    // One second of silence, 44100 samples, comes before 8 frames of tone: 52292 samples, which
    // round up to 52 packets, the last lasting 68 samples.
    const int64_t total = 44100 + 1024 * 8;
    ASSERT_EQ(encoder.packets.size(), static_cast<size_t>((total + 1023) / 1024));
    for (size_t k = 0; k < encoder.packets.size(); ++k) {
        const Packet &p = encoder.packets[k];
        const auto start = static_cast<int64_t>(k) * 1024;
        // pts is in microseconds from the sample position, dts equals pts, duration is in samples,
        // and the stream index is left at -1.
        EXPECT_EQ(p.pts, samplesToUs(start, 44100)) << k;
        EXPECT_EQ(p.dts, p.pts) << k;
        EXPECT_EQ(p.duration, std::min<int64_t>(1024, total - start)) << k;  // in samples
        EXPECT_EQ(p.streamIndex, -1);
        EXPECT_FALSE(p.data.empty());
    }
    EXPECT_EQ(encoder.callbacksWithOtherContext, 0);

    const audio_fixtures::Decoded decoded =
        audio_fixtures::decode(AV_CODEC_ID_AAC, encoder.payloads(), encoder.extradata());
    const std::vector<float> &left = decoded.channels.at(0);
    ASSERT_GT(left.size(), 44100u + 1024 * 7);
    // The first second stays below 0.01 RMS, while the tone region decodes at about 0.354.
    EXPECT_LT(audio_fixtures::rms(left, 0, 44100 - 1024), 0.01);
    EXPECT_NEAR(audio_fixtures::rms(left, 44100 + 1024, 44100 + 1024 * 7), 0.354, 0.05);
}

// With a first stamp of 0, each of the 8 frames gives one packet and the dates start at 0.
TEST(TDAudioEncoderTest, PacketsDatedBeforeZeroAreDropped) {
    Encoder encoder;
    ASSERT_EQ(encoder.init(2, 44100, TDAudioCodecAAC, 2, 44100), 0);
    encoder.encodeAll(audio_fixtures::sine(440, 44100, 2, 1024 * 8), 0);
    encoder.flush();

    // The priming frame would date at -1024 samples.
    ASSERT_EQ(encoder.packets.size(), 8u);
    for (size_t k = 0; k < encoder.packets.size(); ++k) {
        EXPECT_EQ(encoder.packets[k].pts, samplesToUs(static_cast<int64_t>(k) * 1024, 44100));
    }
}

TEST(TDAudioEncoderTest, FlushDeliversWhatTheEncoderHeldBack) {
    for (int codecIndex : {TDAudioCodecAAC, TDAudioCodecMP3}) {
        SCOPED_TRACE(codecIndex);
        Encoder encoder;
        ASSERT_EQ(encoder.init(2, 44100, codecIndex, 2, 44100), 0);
        // 4 bytes per stereo sample: 1024 samples per frame for AAC and 1152 for MP3.
        const int frameSamples = TDAudioEncoderTable.frame_bytes(encoder.ctx()) / 4;
        const int frames = 20;
        encoder.encodeAll(audio_fixtures::sine(440, 44100, 2, frameSamples * frames), 2000000);
        const size_t beforeFlush = encoder.packets.size();
        // -1 when nothing was delivered before the flush, so any later pts is greater.
        const int64_t lastPtsBefore = beforeFlush ? encoder.packets.back().pts : -1;
        encoder.flush();

        ASSERT_GT(encoder.packets.size(), beforeFlush);
        EXPECT_GT(encoder.packets.back().pts, lastPtsBefore);
        // The whole input is covered, up to its last sample.
        const Packet &last = encoder.packets.back();
        const int64_t inputEndUs = 2000000 + samplesToUs(frameSamples * frames, 44100);
        // The last packet must reach the end of the input, with 1 µs allowed for rounding.
        EXPECT_GE(last.pts + samplesToUs(last.duration, 44100), inputEndUs - 1);

        // Nothing more comes after the end.
        const size_t total = encoder.packets.size();
        // A second flush after the end must deliver nothing more.
        encoder.flush();
        EXPECT_EQ(encoder.packets.size(), total);
    }
}

struct ToneCase {
    const char *name;
    int codecIndex;
    AVCodecID codecId;
    int inChannels;
    int inRate;
    int outChannels;
    int outRate;
    double level;  // RMS of each decoded channel
};

class TDAudioEncoderToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TDAudioEncoderToneTest, ToneDecodesBackAtItsPitchAndLength) {
    const ToneCase &c = GetParam();
    Encoder encoder;
    ASSERT_EQ(encoder.init(c.inChannels, c.inRate, c.codecIndex, c.outChannels, c.outRate), 0);
    // Samples per frame for this input layout, 1024 for AAC.
    const int frameSamples = TDAudioEncoderTable.frame_bytes(encoder.ctx()) / (2 * c.inChannels);
    // Two seconds, in whole frames. An amplitude of 0.5 has an RMS of 0.354; a mono input
    // spread on two channels is 3 dB down on each.
    const int inputFrames = (2 * c.inRate + frameSamples - 1) / frameSamples * frameSamples;
    encoder.encodeAll(audio_fixtures::sine(440, c.inRate, c.inChannels, inputFrames), 0);
    encoder.flush();
    ASSERT_FALSE(encoder.packets.empty());

    const audio_fixtures::Decoded decoded =
        audio_fixtures::decode(c.codecId, encoder.payloads(), encoder.extradata());
    EXPECT_EQ(decoded.sampleRate, c.outRate);
    ASSERT_EQ(static_cast<int>(decoded.channels.size()), c.outChannels);

    // The decoded length scales with the rate change: 48000 to 44100 keeps 44100 / 48000 of the
    // samples.
    const double expectedFrames = static_cast<double>(inputFrames) * c.outRate / c.inRate;
    const AVCodecContext *cc = TDAudioEncoderTable.codec_context(encoder.ctx());
    // Allowed to differ by one codec frame.
    EXPECT_NEAR(static_cast<double>(decoded.frames()), expectedFrames, cc->frame_size);

    const size_t begin = static_cast<size_t>(c.outRate) / 4;
    const size_t end = decoded.frames() - static_cast<size_t>(c.outRate) / 4;
    for (const auto &channel : decoded.channels) {
        EXPECT_NEAR(audio_fixtures::toneFrequency(channel, c.outRate, begin, end), 440.0, 2.0);
        EXPECT_NEAR(audio_fixtures::rms(channel, begin, end), c.level, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TDAudioEncoderToneTest,
    ::testing::Values(
        ToneCase{"AacStereo", TDAudioCodecAAC, AV_CODEC_ID_AAC, 2, 44100, 2, 44100, 0.354},
        ToneCase{"Mp3Stereo", TDAudioCodecMP3, AV_CODEC_ID_MP3, 2, 44100, 2, 44100, 0.354},
        ToneCase{"AacMono", TDAudioCodecAAC, AV_CODEC_ID_AAC, 1, 44100, 1, 44100, 0.354},
        ToneCase{"AacMonoToStereo", TDAudioCodecAAC, AV_CODEC_ID_AAC, 1, 44100, 2, 44100, 0.25},
        // The graph resamples: the encoder must still get whole frames.
        ToneCase{"AacFrom48000", TDAudioCodecAAC, AV_CODEC_ID_AAC, 2, 48000, 2, 44100, 0.354},
        ToneCase{"Mp3From48000", TDAudioCodecMP3, AV_CODEC_ID_MP3, 2, 48000, 2, 44100, 0.354}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TDAudioEncoderTest, ShortDeliveryIsPaddedWithSilence) {
    Encoder encoder;
    ASSERT_EQ(encoder.init(1, 44100, TDAudioCodecAAC, 1, 44100), 0);
    const int frameBytes = TDAudioEncoderTable.frame_bytes(encoder.ctx());
    ASSERT_EQ(frameBytes, 2048);
    // Each delivery holds half a frame of tone; the bytes after it are loud and must not
    // be read.
    const std::vector<int16_t> tone = audio_fixtures::sine(440, 44100, 1, 1024, 0.5);
    // One frame of mono audio, 1024 samples or 2048 bytes.
    std::vector<int16_t> buffer(1024);
    const int frames = 30;
    for (int f = 0; f < frames; ++f) {
        std::copy(tone.begin(), tone.begin() + 512, buffer.begin());
        std::fill(buffer.begin() + 512, buffer.end(), static_cast<int16_t>(30000));
        // Only frameBytes / 2, the 512 tone samples, are passed, so the encoder must pad the rest
        // of the frame itself.
        ASSERT_EQ(TDAudioEncoderTable.encode(encoder.ctx(),
                                             reinterpret_cast<const uint8_t *>(buffer.data()),
                                             frameBytes / 2, samplesToUs(f * 1024, 44100)),
                  0);
    }
    encoder.flush();

    const audio_fixtures::Decoded decoded =
        audio_fixtures::decode(AV_CODEC_ID_AAC, encoder.payloads(), encoder.extradata());
    // Whole frames went in, one per delivery.
    EXPECT_NEAR(static_cast<double>(decoded.frames()), frames * 1024.0, 1024.0);
    const std::vector<float> &samples = decoded.channels.at(0);
    for (int f = 5; f < frames - 5; ++f) {
        const auto start = static_cast<size_t>(f) * 1024;
        // Levels are measured inside the tone half and inside the padded half, 100 samples clear
        // of each edge.
        const double toneLevel = audio_fixtures::rms(samples, start + 100, start + 412);
        const double gapLevel = audio_fixtures::rms(samples, start + 612, start + 924);
        EXPECT_GT(toneLevel, 0.2) << f;
        EXPECT_LT(gapLevel, 0.05) << f;
    }
}

TEST(TDAudioEncoderTest, RefusesMoreThanAFrameAndBadArguments) {
    Encoder encoder;
    ASSERT_EQ(encoder.init(2, 44100, TDAudioCodecAAC, 2, 44100), 0);
    const std::vector<uint8_t> pcm(8192, 0);
    // 4097 bytes is one byte more than a stereo AAC frame of 4096.
    EXPECT_LT(TDAudioEncoderTable.encode(encoder.ctx(), pcm.data(), 4097, 0), 0);
    EXPECT_LT(TDAudioEncoderTable.encode(encoder.ctx(), pcm.data(), -1, 0), 0);
    EXPECT_LT(TDAudioEncoderTable.encode(encoder.ctx(), nullptr, 4096, 0), 0);
    // A whole frame and an empty one are fine.
    EXPECT_EQ(TDAudioEncoderTable.encode(encoder.ctx(), pcm.data(), 4096, 0), 0);
    // A null pointer is accepted only together with a size of 0.
    EXPECT_EQ(TDAudioEncoderTable.encode(encoder.ctx(), nullptr, 0, 23220), 0);
}

// The stamps of a microphone whose clock runs against the media clock drift from the sample
// count, as fast as the capture lets them; the sound is stretched or squeezed to fill them.
struct StretchCase {
    const char *name;
    int codecIndex;
    AVCodecID codecId;
    double ppm;          // how much longer (negative: shorter) the stamps say the sound is
    double lostSeconds;  // a gap in the stamps halfway: sound lost in a stall
};

class TDAudioEncoderStretchTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(TDAudioEncoderStretchTest, TheSoundFillsItsStampsInOneUnbrokenRun) {
    // The row is copied, so stampUs can capture it by reference for the whole test.
    const StretchCase c = GetParam();
    Encoder encoder;
    ASSERT_EQ(encoder.init(2, 44100, c.codecIndex, 2, 44100), 0);
    const int64_t frameSamples = TDAudioEncoderTable.frame_bytes(encoder.ctx()) / 4;
    // Thirty seconds in whole frames: 1323000 / 1024 gives 1291 AAC frames.
    const int64_t frames = 30 * 44100 / frameSamples;
    // Microseconds per frame after drift: 1024 samples last about 23219.95 µs, or about 23243.2 µs
    // at +1000 ppm.
    const double frameUs = static_cast<double>(frameSamples) * 1e6 / 44100 * (1 + c.ppm * 1e-6);
    const auto stampUs = [&](int64_t k) {
        // From the halfway frame on, every stamp moves later by the lost time.
        const double gap = k >= frames / 2 ? c.lostSeconds * 1e6 : 0;
        return static_cast<int64_t>(std::llround(static_cast<double>(k) * frameUs + gap));
    };
    encoder.encodeStamped(
        audio_fixtures::sine(440, 44100, 2, static_cast<int>(frames * frameSamples)), stampUs);
    encoder.flush();
    ASSERT_GT(encoder.packets.size(), 2u);

    // No gap and no overlap: each packet starts where the one before ended.
    const auto samples = [](int64_t us) { return av_rescale(us, 44100, 1000000); };
    for (size_t k = 1; k < encoder.packets.size(); ++k) {
        const Packet &before = encoder.packets[k - 1];
        ASSERT_EQ(samples(encoder.packets[k].pts), samples(before.pts) + before.duration) << k;
    }
    // And the run ends where the stamps say the sound ends.
    const Packet &last = encoder.packets.back();
    const double endUs =
        static_cast<double>(last.pts) + static_cast<double>(last.duration) * 1e6 / 44100;
    // The run's end may miss the last stamp plus one frame by up to one frame and 2 ms.
    EXPECT_NEAR(endUs, static_cast<double>(stampUs(frames - 1)) + frameUs,
                static_cast<double>(frameSamples) * 1e6 / 44100 + 2000);

    // The tone goes on unbroken, at its pitch; lost sound is silence.
    const audio_fixtures::Decoded decoded =
        audio_fixtures::decode(c.codecId, encoder.payloads(), encoder.extradata());
    const std::vector<float> &left = decoded.channels.at(0);
    const size_t block = 2048;
    int silent = 0;
    int edges = 0;  // blocks that hold an end of the silence
    // Walks 2048-sample blocks, leaving half a second out at each end.
    for (size_t start = 44100 / 2; start + block < left.size() - 44100 / 2; start += block) {
        const double level = audio_fixtures::rms(left, start, start + block);
        if (level < 0.05) {
            ++silent;
        } else if (std::abs(level - 0.354) > 0.05) {
            ++edges;
            EXPECT_GT(c.lostSeconds, 0) << "a glitch at sample " << start;
        }
    }
    // The silent blocks add up to the lost time within 0.1 s, and to nothing when no sound was
    // lost.
    EXPECT_NEAR(silent * static_cast<double>(block) / 44100, c.lostSeconds, 0.1);
    EXPECT_LE(edges, 2);
    // Pitch is measured from 1 s to 5 s, before the halfway gap.
    EXPECT_NEAR(audio_fixtures::toneFrequency(left, 44100, 44100, 44100 * 5), 440.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Drifts, TDAudioEncoderStretchTest,
    ::testing::Values(StretchCase{"AacStretched", TDAudioCodecAAC, AV_CODEC_ID_AAC, 1000, 0},
                      StretchCase{"AacSqueezed", TDAudioCodecAAC, AV_CODEC_ID_AAC, -1000, 0},
                      StretchCase{"AacSteady", TDAudioCodecAAC, AV_CODEC_ID_AAC, 0, 0},
                      StretchCase{"Mp3Stretched", TDAudioCodecMP3, AV_CODEC_ID_MP3, 1000, 0},
                      StretchCase{"AacLostSound", TDAudioCodecAAC, AV_CODEC_ID_AAC, 100, 0.5}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
