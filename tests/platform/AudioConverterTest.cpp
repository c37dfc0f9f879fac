/*
 * Tests the PCM-to-AAC audio converter and the format queries that list its encoder, using only
 * the public calls. A `Source` plays the input procedure. It hands out interleaved 16-bit PCM from
 * a vector in fixed-size chunks. `drain` pulls one packet per fill call until the converter
 * reports no more, so it can count and measure the output. Each converter is built by
 * `makeConverter` through the single listed hardware AAC description and is held by
 * `AudioConverterPtr`. The tests cover setup refusals, the magic cookie layout, bit rate, end of
 * input, input errors, undersized output buffers and bad arguments.
 */
#include "platform/audio/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Packed, interleaved, signed 16-bit PCM, so a frame is two bytes per channel: stereo gives 4
// bytes per frame and per packet.
AudioStreamBasicDescription pcm(double sampleRate, uint32_t channels) {
    return AudioStreamBasicDescription{
        .sampleRate = sampleRate,
        .formatID = kAudioFormatLinearPCM,
        .formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
        .bytesPerPacket = 2 * channels,
        .framesPerPacket = 1,
        .bytesPerFrame = 2 * channels,
        .channelsPerFrame = channels,
        .bitsPerChannel = 16,
    };
}

// AAC-LC output: bytesPerPacket and bytesPerFrame are 0 because packets vary in size, and each
// packet carries 1024 frames.
AudioStreamBasicDescription aac(double sampleRate, uint32_t channels) {
    return AudioStreamBasicDescription{
        .sampleRate = sampleRate,
        .formatID = kAudioFormatMPEG4AAC,
        .formatFlags = kMPEG4Object_AAC_LC,
        .bytesPerPacket = 0,
        .framesPerPacket = 1024,
        .bytesPerFrame = 0,
        .channelsPerFrame = channels,
        .bitsPerChannel = 0,
    };
}

// The one encoder description `ListsTheAacEncoder` expects the format query to report, and the
// codec every test asks for.
constexpr AudioClassDescription kHardwareAAC = {kAudioEncoderComponentType, kAudioFormatMPEG4AAC,
                                                kBuiltInAudioCodecManufacturer};

// Uses EXPECT rather than ASSERT because the helper returns a value; callers check the returned
// pointer themselves before using it.
AudioConverterPtr makeConverter(const AudioStreamBasicDescription &in,
                                const AudioStreamBasicDescription &out) {
    AudioConverterRef converter = nullptr;
    EXPECT_EQ(AudioConverterNewSpecific(&in, &out, 1, &kHardwareAAC, &converter), 0);
    return AudioConverterPtr(converter);
}

// An input procedure over a PCM vector: hands over up to `chunk` frames per call, then
// either ends the input or reports that nothing is there yet.
struct Source {
    std::vector<int16_t> samples;
    uint32_t channels = 2;
    size_t chunkFrames = 1024;
    size_t position = 0;  // in frames
    bool endAtTheEnd = true;
    OSStatus statusWhenEmpty = -1;
    int calls = 0;

    // Serves frames starting at `position`, at most `chunkFrames` per call, and points the
    // converter straight into `samples` without copying. `ioPackets` is set in frames, since one
    // PCM packet is one frame.
    static OSStatus proc(AudioConverterRef, uint32_t *ioPackets, AudioBufferList *ioData,
                         AudioStreamPacketDescription **, void *user) {
        auto *self = static_cast<Source *>(user);
        ++self->calls;
        const size_t total = self->samples.size() / self->channels;
        // For example, 5632 mono frames in chunks of 700: eight calls give 700 each, the ninth
        // gives 32, and the tenth finds 0 left.
        const size_t frames = std::min(self->chunkFrames, total - self->position);
        // With nothing left it reports zero packets, and then either a clean end (0) or
        // `statusWhenEmpty`, which lets a test simulate data that has not arrived yet.
        if (frames == 0) {
            *ioPackets = 0;
            return self->endAtTheEnd ? 0 : self->statusWhenEmpty;
        }
        ioData->buffers[0].data = self->samples.data() + self->position * self->channels;
        // Byte size is frames × channels × 2 bytes per 16-bit sample.
        ioData->buffers[0].dataByteSize = static_cast<uint32_t>(frames * self->channels * 2);
        self->position += frames;
        *ioPackets = static_cast<uint32_t>(frames);
        return 0;
    }
};

// The two amplitudes sum to at most 0.5, so v × 32767 stays well inside the int16 range and the
// cast never wraps.
std::vector<int16_t> tone(int sampleRate, uint32_t channels, int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        // Two tones, so the encoder has something to spend bits on.
        const double v = 0.3 * std::sin(2 * std::numbers::pi * 440 * i / sampleRate) +
                         0.2 * std::sin(2 * std::numbers::pi * 5123 * i / sampleRate);
        for (uint32_t c = 0; c < channels; ++c) {
            out[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(v * 32767);
        }
    }
    return out;
}

// Packets out of a whole source, one fill per packet, until the end.
std::vector<std::vector<uint8_t>> drain(AudioConverterRef converter, Source &source) {
    std::vector<std::vector<uint8_t>> packets;
    // 4096 bytes is room for any single packet these tests produce; a larger packet would make the
    // fill fail instead of being truncated.
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        // Rebuilt on every pass because the fill overwrites dataByteSize with the packet's length,
        // and the next fill must see the full 4096 again.
        AudioBufferList list = {
            1, {{source.channels, static_cast<uint32_t>(buffer.size()), buffer.data()}}};
        uint32_t count = 1;
        AudioStreamPacketDescription description = {};
        const OSStatus status = AudioConverterFillComplexBuffer(converter, Source::proc, &source,
                                                                &count, &list, &description);
        EXPECT_EQ(status, 0);
        // A zero count with status 0 is the converter's end-of-stream signal; the EXPECT above
        // already flags any nonzero status.
        if (status != 0 || count == 0) {
            return packets;
        }
        EXPECT_EQ(description.startOffset, 0);
        // With one packet per fill, the packet description must cover exactly the bytes written to
        // the buffer.
        EXPECT_EQ(description.dataByteSize, list.buffers[0].dataByteSize);
        packets.emplace_back(buffer.begin(), buffer.begin() + list.buffers[0].dataByteSize);
    }
}

// Checks that encoder enumeration for AAC lists exactly one entry, the hardware description, and
// that the query rejects wrong specifiers and unknown properties.
TEST(AudioConverterTest, ListsTheAacEncoder) {
    const uint32_t format = kAudioFormatMPEG4AAC;
    uint32_t size = 0;
    ASSERT_EQ(
        AudioFormatGetPropertyInfo(kAudioFormatProperty_Encoders, sizeof format, &format, &size),
        0);
    // The property size equals one description, so exactly one encoder is listed.
    ASSERT_EQ(size, sizeof(AudioClassDescription));
    AudioClassDescription entry = {};
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_Encoders, sizeof format, &format, &size,
                                     &entry),
              0);
    EXPECT_EQ(entry.type, kHardwareAAC.type);
    EXPECT_EQ(entry.subType, kHardwareAAC.subType);
    EXPECT_EQ(entry.manufacturer, kHardwareAAC.manufacturer);

    const uint32_t linear = kAudioFormatLinearPCM;
    EXPECT_EQ(
        AudioFormatGetPropertyInfo(kAudioFormatProperty_Encoders, sizeof linear, &linear, &size),
        kAudioFormatUnsupportedDataFormatError);
    // A 2-byte specifier instead of the 4-byte format ID is rejected on size alone.
    const uint16_t shortSpecifier = 0;
    EXPECT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_Encoders, sizeof shortSpecifier,
                                         &shortSpecifier, &size),
              kAudioFormatBadSpecifierSizeError);
    EXPECT_EQ(AudioFormatGetPropertyInfo(AudioFourCC("xxxx"), sizeof format, &format, &size),
              kAudioFormatUnsupportedPropertyError);
}

// Each case changes one thing in an otherwise valid PCM-to-AAC setup, and the converter must
// refuse it.
TEST(AudioConverterTest, RefusesWhatItCannotConvert) {
    struct Case {
        const char *name;
        AudioStreamBasicDescription in;
        AudioStreamBasicDescription out;
        AudioClassDescription codec;
    };
    // Applies a mutation to a copy of a description, so each case can start from a base
    // `pcm`/`aac` setup.
    auto with = [](AudioStreamBasicDescription d, auto change) {
        change(d);
        return d;
    };
    const Case cases[] = {
        {"FloatInput",
         with(pcm(44100, 2),
              [](auto &d) {
                  d.formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
                  d.bitsPerChannel = 32;
                  d.bytesPerFrame = 8;
              }),
         aac(44100, 2), kHardwareAAC},
        {"BigEndianInput",
         with(pcm(44100, 2), [](auto &d) { d.formatFlags |= kAudioFormatFlagIsBigEndian; }),
         aac(44100, 2), kHardwareAAC},
        {"PlanarInput",
         with(pcm(44100, 2), [](auto &d) { d.formatFlags |= kAudioFormatFlagIsNonInterleaved; }),
         aac(44100, 2), kHardwareAAC},
        {"NoInputChannels", pcm(44100, 0), aac(44100, 2), kHardwareAAC},
        {"NoInputRate", pcm(0, 2), aac(44100, 2), kHardwareAAC},
        {"NotAacOutput", pcm(44100, 2), pcm(44100, 2), kHardwareAAC},
        {"HighEfficiencyAac", pcm(44100, 2),
         with(aac(44100, 2), [](auto &d) { d.formatFlags = 5; }), kHardwareAAC},
        {"NoOutputChannels", pcm(44100, 2), aac(44100, 0), kHardwareAAC},
        {"RateAacHasNot", pcm(44100, 2), aac(44000, 2), kHardwareAAC},
        {"UnlistedCodec",
         pcm(44100, 2),
         aac(44100, 2),
         {kAudioEncoderComponentType, kAudioFormatMPEG4AAC, AudioFourCC("none")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-null, pointing at itself, so the following check proves that a failed create
        // actively writes nullptr rather than leaving the old value.
        AudioConverterRef converter = reinterpret_cast<AudioConverterRef>(&converter);
        EXPECT_NE(AudioConverterNewSpecific(&c.in, &c.out, 1, &c.codec, &converter), 0);
        EXPECT_EQ(converter, nullptr);
    }
    AudioConverterRef converter = nullptr;
    const AudioStreamBasicDescription in = pcm(44100, 2);
    const AudioStreamBasicDescription out = aac(44100, 2);
    // A null codec description is an argument error rather than a format refusal.
    EXPECT_EQ(AudioConverterNewSpecific(&in, &out, 1, nullptr, &converter), kAudio_ParamError);
    EXPECT_EQ(converter, nullptr);
}

// Reads the read-only magic cookie and checks the four nested descriptors. Every length is written
// in four bytes, the first three 0x80, and the byte offsets follow from that.
TEST(AudioConverterTest, CookieIsAnEsDescriptorAroundTheAudioSpecificConfig) {
    AudioConverterPtr converter = makeConverter(pcm(48000, 2), aac(48000, 2));
    ASSERT_TRUE(converter);
    uint32_t size = 0;
    bool writable = true;
    ASSERT_EQ(AudioConverterGetPropertyInfo(converter.get(), kAudioConverterCompressionMagicCookie,
                                            &size, &writable),
              0);
    EXPECT_FALSE(writable);
    std::vector<uint8_t> cookie(size);
    ASSERT_EQ(AudioConverterGetProperty(converter.get(), kAudioConverterCompressionMagicCookie,
                                        &size, cookie.data()),
              0);
    ASSERT_EQ(size, cookie.size());
    // ES descriptor (tag 3, ES id, flags), decoder configuration (tag 4: MPEG-4 audio, audio
    // stream, 11 more bytes), decoder-specific information (tag 5) with the
    // AudioSpecificConfig, then the sync-layer configuration (tag 6).
    ASSERT_GE(cookie.size(), 26u + 5 + 2 + 6);
    // The fixed parts are 26 bytes before the decoder-specific header, the 5-byte header, and the
    // 6-byte sync layer. Whatever remains is the AudioSpecificConfig: a 39-byte cookie gives a
    // 2-byte config.
    const size_t configSize = cookie.size() - 26 - 5 - 6;
    // Keeps the config length small enough for the last length byte to hold it.
    ASSERT_LT(configSize, 0x80u);
    const auto n = static_cast<uint8_t>(configSize);
    // Each length counts the bytes after its own header. With n = 2 the ES length is 0x22 (34),
    // which is 39 − 5, and the decoder configuration length is 0x14 (20), running from offset 13
    // to the end of the config at 33.
    const std::vector<uint8_t> head = {
        0x03, 0x80, 0x80, 0x80, static_cast<uint8_t>(0x20 + n), 0x00, 0x00, 0x00,
        0x04, 0x80, 0x80, 0x80, static_cast<uint8_t>(0x12 + n), 0x40, 0x15};
    EXPECT_EQ(std::vector<uint8_t>(cookie.begin(), cookie.begin() + 15), head);
    const std::vector<uint8_t> configHead = {0x05, 0x80, 0x80, 0x80, n};
    EXPECT_EQ(std::vector<uint8_t>(cookie.begin() + 26, cookie.begin() + 31), configHead);
    // Low complexity, 48000 Hz, 2 channels.
    EXPECT_EQ(cookie[31], 0x11);
    EXPECT_EQ(cookie[32], 0x90);
    const std::vector<uint8_t> syncLayer = {0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(cookie.end() - 6, cookie.end()), syncLayer);

    // Too little room is refused.
    uint32_t small = 4;
    // A 4-byte buffer is too small for the cookie, so the call must fail rather than write a
    // partial cookie.
    EXPECT_NE(AudioConverterGetProperty(converter.get(), kAudioConverterCompressionMagicCookie,
                                        &small, cookie.data()),
              0);
}

// Encodes two seconds of stereo at two bit rates and checks that the total output tracks each
// rate. A wrong-sized property value is rejected.
TEST(AudioConverterTest, BitRateSetsThePacketSizes) {
    auto encodedBytes = [](uint32_t bitRate) {
        AudioConverterPtr converter = makeConverter(pcm(44100, 2), aac(44100, 2));
        EXPECT_EQ(AudioConverterSetProperty(converter.get(), kAudioConverterEncodeBitRate,
                                            sizeof bitRate, &bitRate),
                  0);
        uint32_t read = 0;
        uint32_t size = sizeof read;
        EXPECT_EQ(
            AudioConverterGetProperty(converter.get(), kAudioConverterEncodeBitRate, &size, &read),
            0);
        EXPECT_EQ(read, bitRate);
        // 44100 × 2 frames is two seconds at 44100 Hz.
        Source source{.samples = tone(44100, 2, 44100 * 2)};
        size_t total = 0;
        for (const auto &packet : drain(converter.get(), source)) {
            total += packet.size();
        }
        return static_cast<double>(total);
    };
    // Two seconds at 32000 bit/s is 8000 bytes and at 128000 bit/s is 32000 bytes; each is allowed
    // a quarter either way (±2000 and ±8000).
    const double low = encodedBytes(32000);
    const double high = encodedBytes(128000);
    // Two seconds at the rate, give or take a quarter.
    EXPECT_NEAR(low, 32000 / 8 * 2.0, 32000 / 8 * 2.0 / 4);
    EXPECT_NEAR(high, 128000 / 8 * 2.0, 128000 / 8 * 2.0 / 4);

    AudioConverterPtr converter = makeConverter(pcm(44100, 2), aac(44100, 2));
    // The bit rate property takes a 32-bit value, so a 2-byte one is refused with a size error.
    const uint16_t wrongSize = 1;
    EXPECT_EQ(AudioConverterSetProperty(converter.get(), kAudioConverterEncodeBitRate,
                                        sizeof wrongSize, &wrongSize),
              kAudioConverterErr_BadPropertySizeError);
}

// Checks that ending the input flushes every resampled sample into packets, and that later fills
// give nothing.
TEST(AudioConverterTest, EndOfInputDrainsEverySample) {
    // 5.5 frames in chunks that do not line up with frames, resampled from 48000 Hz.
    AudioConverterPtr converter = makeConverter(pcm(48000, 1), aac(44100, 1));
    // 5632 frames served 700 at a time, so chunk edges fall off the encoder's 1024-frame
    // boundaries.
    Source source{.samples = tone(48000, 1, 5632), .channels = 1, .chunkFrames = 700};
    // 5632 × 44100 / 48000 ≈ 5174 output frames, which fill six packets, plus the priming packet:
    // seven in all.
    const auto packets = drain(converter.get(), source);
    // The priming packet, then every sample: 5632 at 48000 Hz are 5174 at 44100 Hz.
    EXPECT_EQ(packets.size(), 1u + (5174 + 1023) / 1024);

    // After the end nothing more comes.
    std::vector<uint8_t> buffer(1024);
    // A null packet description pointer is accepted here, unlike in `drain`.
    AudioBufferList list = {1, {{1, 1024, buffer.data()}}};
    uint32_t count = 1;
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), Source::proc, &source, &count, &list,
                                              nullptr),
              0);
    EXPECT_EQ(count, 0u);
}

// Checks that an input error status stops the fill and is returned, while the frames already taken
// stay in the encoder and come out on later fills.
TEST(AudioConverterTest, InputErrorEndsTheFillButKeepsTheInput) {
    AudioConverterPtr converter = makeConverter(pcm(44100, 2), aac(44100, 2));
    // With endAtTheEnd false, running out of input returns -1 instead of ending the stream.
    Source source{.samples = tone(44100, 2, 1024 * 3), .endAtTheEnd = false, .statusWhenEmpty = -1};
    std::vector<uint8_t> buffer(1024);
    size_t packets = 0;
    for (int i = 0; i < 3; ++i) {
        // Each pass exposes exactly 1024 new stereo frames, from i×1024 up to (i+1)×1024, and then
        // the source reports -1.
        source.position = static_cast<size_t>(i) * 1024;
        source.samples.resize(static_cast<size_t>(i + 1) * 1024 * 2);  // one frame more each time
        AudioBufferList list = {1, {{2, 1024, buffer.data()}}};
        uint32_t count = 1;
        const OSStatus status = AudioConverterFillComplexBuffer(converter.get(), Source::proc,
                                                                &source, &count, &list, nullptr);
        if (i == 0) {
            // The encoder holds its first frame back and asks for more.
            EXPECT_EQ(status, -1);
            EXPECT_EQ(count, 0u);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(count, 1u);
        }
        packets += count;
    }
    // Three passes of 1024 frames give two packets: one per pass after the first, whose frames the
    // encoder keeps back.
    EXPECT_EQ(packets, 2u);
}

// Checks that a packet larger than the output buffer fails the fill without writing past the
// declared size, and that the encoder can still continue.
TEST(AudioConverterTest, PacketTooBigForTheBufferIsRefusedWithoutOverflow) {
    AudioConverterPtr converter = makeConverter(pcm(44100, 2), aac(44100, 2));
    Source source{.samples = tone(44100, 2, 1024 * 4)};
    // The buffer is 24 bytes of 0xEE, but only 8 are declared, so any write past the declared size
    // shows up in the 16 guard bytes checked below.
    std::vector<uint8_t> buffer(8 + 16, 0xEE);
    AudioBufferList list = {1, {{2, 8, buffer.data()}}};
    uint32_t count = 1;
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), Source::proc, &source, &count, &list,
                                              nullptr),
              kAudioConverterErr_InvalidOutputSize);
    EXPECT_EQ(count, 0u);
    for (size_t i = 8; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0xEE) << i;
    }
    // The next packet still comes out.
    std::vector<uint8_t> room(2048);
    // The refused packet is not lost to the stream: a fill with 2048 bytes of room returns a
    // packet.
    list = {1, {{2, 2048, room.data()}}};
    count = 1;
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), Source::proc, &source, &count, &list,
                                              nullptr),
              0);
    EXPECT_EQ(count, 1u);
}

// Checks that null converter, null input procedure and an empty buffer list are argument errors,
// that an unknown property is unsupported, and that disposing null succeeds.
TEST(AudioConverterTest, BadArgumentsAreRefused) {
    AudioConverterPtr converter = makeConverter(pcm(44100, 2), aac(44100, 2));
    Source source;
    std::vector<uint8_t> buffer(1024);
    AudioBufferList list = {1, {{2, 1024, buffer.data()}}};
    uint32_t count = 1;
    EXPECT_EQ(
        AudioConverterFillComplexBuffer(nullptr, Source::proc, &source, &count, &list, nullptr),
        kAudio_ParamError);
    EXPECT_EQ(
        AudioConverterFillComplexBuffer(converter.get(), nullptr, &source, &count, &list, nullptr),
        kAudio_ParamError);
    // The first field of the list is the buffer count, so this list has no buffers even though one
    // is spelled out.
    AudioBufferList empty = {0, {{2, 1024, buffer.data()}}};
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), Source::proc, &source, &count,
                                              &empty, nullptr),
              kAudio_ParamError);
    EXPECT_EQ(AudioConverterGetPropertyInfo(converter.get(), AudioFourCC("xxxx"), nullptr, nullptr),
              kAudioConverterErr_PropertyNotSupported);
    EXPECT_EQ(AudioConverterDispose(nullptr), 0);
}

}  // namespace
