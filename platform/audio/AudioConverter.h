#pragma once

// The system audio converter, as the engine uses it: 16-bit interleaved PCM into MPEG-4 AAC
// low complexity, one packet per 1024 frames, with a bit-rate property, a magic cookie (an
// MPEG-4 ES descriptor holding the AudioSpecificConfig) and the system's list of encoders.
// Backed by FFmpeg's native "aac" encoder, resampling with libswresample where the rates or
// channel counts differ.
//
// Threads: one converter is used by one thread at a time; the input procedure is called on
// that thread from inside AudioConverterFillComplexBuffer. The encoder list may be read from
// any thread. The caller owns a converter from AudioConverterNewSpecific until
// AudioConverterDispose.

#include <cstdint>
#include <memory>

#include "platform/audio/AudioStreamBasicDescription.h"

using OSStatus = int32_t;

constexpr uint32_t AudioFourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The format code of AAC in a stream description.
inline constexpr uint32_t kAudioFormatMPEG4AAC = AudioFourCC("aac ");
// For AAC the flags carry the MPEG-4 audio object type.
inline constexpr uint32_t kMPEG4Object_AAC_LC = 2;

// Codec kinds and makers in an encoder description.
inline constexpr uint32_t kAudioEncoderComponentType = AudioFourCC("aenc");
// The maker code of the encoders built into this converter.
inline constexpr uint32_t kBuiltInAudioCodecManufacturer = AudioFourCC("aphw");

// Properties.
inline constexpr uint32_t kAudioConverterEncodeBitRate = AudioFourCC("brat");
inline constexpr uint32_t kAudioConverterCompressionMagicCookie = AudioFourCC("kuki");
inline constexpr uint32_t kAudioFormatProperty_Encoders = AudioFourCC("aven");

// Results.
inline constexpr OSStatus kAudioConverterNoErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioConverterErr_FormatNotSupported =
    static_cast<OSStatus>(AudioFourCC("fmt?"));
inline constexpr OSStatus kAudioConverterErr_PropertyNotSupported =
    static_cast<OSStatus>(AudioFourCC("prop"));
inline constexpr OSStatus kAudioConverterErr_BadPropertySizeError =
    static_cast<OSStatus>(AudioFourCC("!siz"));
inline constexpr OSStatus kAudioConverterErr_InvalidOutputSize =
    static_cast<OSStatus>(AudioFourCC("otsz"));
inline constexpr OSStatus kAudioConverterErr_EncoderFailed =
    static_cast<OSStatus>(AudioFourCC("!enc"));
inline constexpr OSStatus kAudioFormatUnsupportedPropertyError =
    static_cast<OSStatus>(AudioFourCC("prop"));
inline constexpr OSStatus kAudioFormatBadSpecifierSizeError =
    static_cast<OSStatus>(AudioFourCC("!spc"));
inline constexpr OSStatus kAudioFormatUnsupportedDataFormatError =
    static_cast<OSStatus>(AudioFourCC("fmt?"));

// One entry of the encoder list.
struct AudioClassDescription {
    uint32_t type;
    uint32_t subType;
    uint32_t manufacturer;
};

struct AudioBuffer {
    uint32_t numberChannels;
    uint32_t dataByteSize;
    void *data;
};

// A list of one buffer or more; buffers[0] is the first of numberBuffers.
struct AudioBufferList {
    uint32_t numberBuffers;
    AudioBuffer buffers[1];
};

struct AudioStreamPacketDescription {
    int64_t startOffset;
    uint32_t variableFramesInPacket;
    uint32_t dataByteSize;
};

class AudioConverter;
using AudioConverterRef = AudioConverter *;

// Asked for input by AudioConverterFillComplexBuffer. On entry *ioNumberDataPackets is the
// number of PCM frames the converter still lacks for its next AAC packet. The procedure
// points ioData->buffers[0] at its PCM and sets *ioNumberDataPackets to a non-zero count
// when it hands some over: the buffer's dataByteSize says how many bytes (whole frames) were
// handed over, and they are copied before the next call. Handing over nothing with status 0
// ends the input: what the converter still holds is encoded and drained. A non-zero status
// ends the fill and is returned by it; the converter keeps what it was given.
using AudioConverterComplexInputDataProc = OSStatus (*)(
    AudioConverterRef converter, uint32_t *ioNumberDataPackets, AudioBufferList *ioData,
    AudioStreamPacketDescription **outDataPacketDescription, void *inUserData);

// Makes a converter from linear PCM (signed 16-bit, packed, interleaved, little-endian) to
// AAC low complexity. With class descriptions, one of them must be in the encoder list.
OSStatus AudioConverterNewSpecific(const AudioStreamBasicDescription *inSourceFormat,
                                   const AudioStreamBasicDescription *inDestinationFormat,
                                   uint32_t inNumberClassDescriptions,
                                   const AudioClassDescription *inClassDescriptions,
                                   AudioConverterRef *outAudioConverter);

// Releases the converter and what it still holds; nullptr is ignored.
OSStatus AudioConverterDispose(AudioConverterRef converter);

// kAudioConverterEncodeBitRate (4 bytes, bits per second; 0 for the codec's default). A
// change after encoding began restarts the encoder and drops what it held.
OSStatus AudioConverterSetProperty(AudioConverterRef converter, uint32_t propertyID,
                                   uint32_t propertyDataSize, const void *propertyData);

// kAudioConverterEncodeBitRate and kAudioConverterCompressionMagicCookie.
OSStatus AudioConverterGetPropertyInfo(AudioConverterRef converter, uint32_t propertyID,
                                       uint32_t *outSize, bool *outWritable);
// *ioPropertyDataSize: the room on entry, the bytes written on return.
OSStatus AudioConverterGetProperty(AudioConverterRef converter, uint32_t propertyID,
                                   uint32_t *ioPropertyDataSize, void *outPropertyData);

// Fills outOutputData->buffers[0] with up to *ioOutputDataPacketSize AAC packets, one after
// another, pulling PCM through the input procedure as needed. On return
// *ioOutputDataPacketSize is the number of packets written, the buffer's dataByteSize their
// bytes, and outPacketDescription (when given, one entry per packet asked for) where each one
// lies. A packet that does not fit behind others waits for the next call; one that does not
// fit the empty buffer is dropped (kAudioConverterErr_InvalidOutputSize). After the end of
// the input the result is 0 packets.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter,
                                         AudioConverterComplexInputDataProc inInputDataProc,
                                         void *inInputDataProcUserData,
                                         uint32_t *ioOutputDataPacketSize,
                                         AudioBufferList *outOutputData,
                                         AudioStreamPacketDescription *outPacketDescription);

// kAudioFormatProperty_Encoders with the 4-byte format code as specifier: the encoders of
// that format as AudioClassDescription entries.
OSStatus AudioFormatGetPropertyInfo(uint32_t propertyID, uint32_t inSpecifierSize,
                                    const void *inSpecifier, uint32_t *outPropertyDataSize);
OSStatus AudioFormatGetProperty(uint32_t propertyID, uint32_t inSpecifierSize,
                                const void *inSpecifier, uint32_t *ioPropertyDataSize,
                                void *outPropertyData);

// Owns a converter.
struct AudioConverterDeleter {
    void operator()(AudioConverterRef converter) const { AudioConverterDispose(converter); }
};
using AudioConverterPtr = std::unique_ptr<AudioConverter, AudioConverterDeleter>;
