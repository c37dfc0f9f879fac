/*
 * Encodes PCM sample buffers to AAC with the system audio converter. prepareWithStreamDescription
 * builds the converter, sets the bit rate and pulls the AudioSpecificConfig out of the converter's
 * magic cookie into extraData. encodeSampleBuffer queues each buffer. On the encode queue, encode
 * points pcmBuffer_ at the buffer's bytes and asks the converter for one packet. The converter
 * pulls those bytes once through inputDataProc and copyPCMSamplesIntoBuffer. The packet, with an
 * ADTS header in front when asked, then goes to the output block on the callback queue. pcmBuffer_
 * and aacBuffer_ are shared by encode and the input procedure, and only the encode queue touches
 * them.
 */
#include "recorder/TDAudioEncoderSystem.h"

#include <algorithm>
#include <climits>
#include <list>
#include <utility>

#include "platform/foundation/Log.h"

namespace {

// Hands the waiting PCM over once. A hand-over smaller than the converter's ask counts as
// none: the converter then stops for this buffer.
OSStatus inputDataProc(AudioConverterRef, uint32_t *ioNumberDataPackets, AudioBufferList *ioData,
                       AudioStreamPacketDescription **, void *inUserData) {
    auto *encoder = static_cast<TDAudioEncoderSystem *>(inUserData);
    const uint32_t requested = *ioNumberDataPackets;
    const uint32_t copied = encoder->copyPCMSamplesIntoBuffer(ioData);
    // The packet count asked for is compared with the bytes waiting. Example: the converter asks
    // for 1024 and 4096 bytes wait, so it gets them as one packet. On its next call nothing waits,
    // copied is 0, and the fill stops for this buffer.
    if (copied < requested) {
        *ioNumberDataPackets = 0;
        return -1;  // no more input now
    }
    *ioNumberDataPackets = 1;
    return 0;
}

// The ADTS sampling-frequency index of a rate. AAC has no other rates; the converter cannot
// make a stream at one, and its header would keep the 44100 Hz index.
uint32_t samplingFrequencyIndex(uint32_t sampleRate) {
    static constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    // Example: 48000 returns 3 and 44100 returns 4.
    for (uint32_t i = 0; i < std::size(kRates); ++i) {
        if (kRates[i] == sampleRate) {
            return i;
        }
    }
    return 4;
}

// The ADTS channel configuration of a channel count; 0 where only an in-band program
// configuration could say.
uint32_t channelConfiguration(uint32_t channels) {
    if (channels >= 1 && channels <= 6) {
        return channels;
    }
    // Example: 2 channels give 2, 8 give 7, and 7 or more than 8 give 0.
    return channels == 8 ? 7 : 0;
}

}  // namespace

TDAudioEncoderSystem::TDAudioEncoderSystem(uint32_t bitrate, uint32_t sampleRate, uint32_t channels,
                                           DataOutputBlock dataOutputBlock)
    : aacBuffer_(aacBufferSize_, 0),
      dataOutputBlk_(std::move(dataOutputBlock)),
      encoderQueue_(DispatchQueue::createSerial("TDAudioEncoderSystemEncodeQueue")),
      callbackQueue_(DispatchQueue::createSerial("TDAudioEncoderSystemCallbackQueue")),
      bitrate_(bitrate),
      sampleRate_(sampleRate),
      channels_(channels) {}

std::shared_ptr<TDAudioEncoderSystem> TDAudioEncoderSystem::initWithBitrate(
    uint32_t bitrate, uint32_t sampleRate, uint32_t channels, DataOutputBlock dataOutputBlock) {
    // Made with new because the constructor is private. Only a shared_ptr owner lets
    // shared_from_this work in encodeSampleBuffer and encode.
    return std::shared_ptr<TDAudioEncoderSystem>(
        new TDAudioEncoderSystem(bitrate, sampleRate, channels, std::move(dataOutputBlock)));
}

TDAudioEncoderSystem::~TDAudioEncoderSystem() {
    // The last reference is gone, so no queued encode or delivery of this object is pending while
    // the converter is released.
    audioConverter_.reset();
    logLine("TDAudioEncoderSystem DEALLOC!");
}

bool TDAudioEncoderSystem::prepareWithStreamDescription(
    const AudioStreamBasicDescription &description) {
    // The output is AAC-LC at the current sampleRate_ and channels_, 1024 frames per packet; the
    // byte fields are 0 because compressed packet sizes vary.
    const AudioStreamBasicDescription output = {
        .sampleRate = static_cast<double>(sampleRate_.load()),
        .formatID = kAudioFormatMPEG4AAC,
        .formatFlags = kMPEG4Object_AAC_LC,
        .bytesPerPacket = 0,
        .framesPerPacket = 1024,
        .bytesPerFrame = 0,
        .channelsPerFrame = channels_,
        .bitsPerChannel = 0,
    };
    const AudioClassDescription *codec =
        getAudioClassDescriptionWithType(kAudioFormatMPEG4AAC, kBuiltInAudioCodecManufacturer);

    AudioConverterRef converter = nullptr;
    const OSStatus status = AudioConverterNewSpecific(&description, &output, 1, codec, &converter);
    if (status != 0) {
        logLine("setup converter error: %d", static_cast<int>(status));
        return false;
    }
    // Only a successful converter replaces audioConverter_; a failed prepare keeps any earlier
    // one.
    audioConverter_.reset(converter);

    const uint32_t bitrate = bitrate_;
    if (bitrate != 0) {
        // The result is not checked, so prepare succeeds even if the bit rate is refused.
        AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof bitrate,
                                  &bitrate);
    }

    // A missing or unreadable cookie still counts as success; extraData is then left as it was.
    uint32_t cookieSize = 0;
    if (AudioConverterGetPropertyInfo(converter, kAudioConverterCompressionMagicCookie, &cookieSize,
                                      nullptr) != 0 ||
        cookieSize == 0) {
        return true;
    }
    std::vector<uint8_t> cookie(cookieSize);
    if (AudioConverterGetProperty(converter, kAudioConverterCompressionMagicCookie, &cookieSize,
                                  cookie.data()) != 0) {
        return true;
    }
    if (auto config = audioSpecificConfigFromMagicCookie(cookie.data(), cookieSize)) {
        setExtraData(std::move(config));
    }
    return true;
}

std::shared_ptr<const std::vector<uint8_t>>
TDAudioEncoderSystem::audioSpecificConfigFromMagicCookie(const uint8_t *cookie, size_t size) {
    size_t pos = 0;
    // Descriptor lengths take 1 to 4 bytes of 7 bits each, with the high bit set on every byte but
    // the last.
    auto skipSize = [&] {
        for (int i = 0; i < 4 && pos < size; ++i) {
            if (!(cookie[pos++] & 0x80)) {
                break;
            }
        }
    };
    auto readSize = [&] {
        size_t value = 0;
        for (int i = 0; i < 4 && pos < size; ++i) {
            const uint8_t byte = cookie[pos++];
            // Example: bytes 0x81 0x02 give 1 << 7 | 2 = 130, and 0x80 0x80 0x80 0x22 give 34.
            value = value << 7 | (byte & 0x7F);
            if (!(byte & 0x80)) {
                break;
            }
        }
        return value;
    };
    if (!cookie || size == 0) {
        return nullptr;
    }

    // ES descriptor: its identifier and flags follow; any other first descriptor, 2 bytes.
    const uint8_t firstTag = cookie[pos++];
    // The length is skipped, not used; the tag checks and pos >= size tests below catch a short
    // cookie.
    skipSize();
    pos += firstTag == 0x03 ? 3 : 2;

    // Decoder configuration: 13 bytes of fixed fields.
    if (pos >= size || cookie[pos] != 0x04) {
        return nullptr;
    }
    ++pos;
    skipSize();
    // The 13 bytes are object type 1, stream type 1, buffer size 3, max bit rate 4 and average bit
    // rate 4.
    pos += 13;

    // Decoder-specific information: the AudioSpecificConfig.
    if (pos >= size || cookie[pos] != 0x05) {
        return nullptr;
    }
    ++pos;
    const size_t configSize = readSize();
    // std::min keeps size - pos from wrapping. Example: with size 40 and pos 38, a configSize of 2
    // copies bytes 38 and 39, and a configSize of 3 is refused.
    if (configSize == 0 || configSize > size - std::min(pos, size)) {
        return nullptr;
    }
    return std::make_shared<const std::vector<uint8_t>>(cookie + pos, cookie + pos + configSize);
}

const AudioClassDescription *TDAudioEncoderSystem::getAudioClassDescriptionWithType(
    uint32_t type, uint32_t manufacturer) {
    // Every codec found is kept for the process, so a returned record never changes under
    // its reader while another thread looks up another codec.
    static std::mutex foundMutex;
    static std::list<AudioClassDescription> found;

    uint32_t size = 0;
    // The first call sizes the array and the second fills it; size is reread afterwards because
    // the second call may report fewer bytes.
    OSStatus status =
        AudioFormatGetPropertyInfo(kAudioFormatProperty_Encoders, sizeof type, &type, &size);
    if (status != 0) {
        logLine("error getting audio format propery info: %d", static_cast<int>(status));
        return nullptr;
    }
    std::vector<AudioClassDescription> encoders(size / sizeof(AudioClassDescription));
    status = AudioFormatGetProperty(kAudioFormatProperty_Encoders, sizeof type, &type, &size,
                                    encoders.data());
    if (status != 0) {
        logLine("error getting audio format propery: %d", static_cast<int>(status));
        return nullptr;
    }
    encoders.resize(size / sizeof(AudioClassDescription));
    for (const AudioClassDescription &entry : encoders) {
        // The requested format is matched against subType, together with the maker.
        if (entry.subType == type && entry.manufacturer == manufacturer) {
            std::lock_guard lock(foundMutex);
            // A codec found before returns its kept record, so repeat lookups get the same pointer
            // and the list grows only by new codecs.
            for (const AudioClassDescription &kept : found) {
                if (kept.type == entry.type && kept.subType == entry.subType &&
                    kept.manufacturer == entry.manufacturer) {
                    return &kept;
                }
            }
            // std::list never moves its elements, so earlier pointers stay valid as it grows.
            return &found.emplace_back(entry);
        }
    }
    return nullptr;
}

void TDAudioEncoderSystem::encodeSampleBuffer(SampleBufferRef sampleBuffer) {
    if (!sampleBuffer) {
        return;
    }
    // The task holds a shared reference, so the encoder outlives queued work even if the caller
    // drops its own.
    encoderQueue_->async([self = shared_from_this(), sampleBuffer = std::move(sampleBuffer)] {
        self->encode(*sampleBuffer);
    });
}

void TDAudioEncoderSystem::encode(const SampleBuffer &sampleBuffer) {
    // There is no packet without a converter (prepare not run or failed), for empty data, or when
    // the size does not fit the 32 bits copyPCMSamplesIntoBuffer passes on.
    if (!audioConverter_ || sampleBuffer.data.empty() || sampleBuffer.data.size() > UINT32_MAX) {
        return;
    }
    pcmBuffer_ = sampleBuffer.data.data();
    pcmBufferSize_ = sampleBuffer.data.size();

    std::fill(aacBuffer_.begin(), aacBuffer_.end(), 0);
    AudioBufferList output = {
        .numberBuffers = 1,
        .buffers = {{.numberChannels = channels_,
                     .dataByteSize = aacBufferSize_,
                     .data = aacBuffer_.data()}},
    };
    // One packet is asked for, into at most aacBufferSize_ (1024) bytes.
    uint32_t packets = 1;
    const OSStatus status = AudioConverterFillComplexBuffer(audioConverter_.get(), inputDataProc,
                                                            this, &packets, &output, nullptr);
    // The sample buffer goes away after this call.
    pcmBuffer_ = nullptr;
    pcmBufferSize_ = 0;
    // A fill that ends without a packet produces no output and reports nothing.
    if (status != 0 || packets == 0) {
        return;
    }

    // min keeps the copy inside aacBuffer_ even if a larger size is reported.
    const uint32_t length = std::min(output.buffers[0].dataByteSize, aacBufferSize_);
    std::vector<uint8_t> data;
    if (addADTSHeader_) {
        // Example: a 200-byte packet goes out as 207 bytes, the 7-byte header and then the AAC
        // data.
        data = adtsDataForPacketLength(length);
    }
    data.insert(data.end(), aacBuffer_.begin(), aacBuffer_.begin() + length);
    // The stamp is copied out so the delivery task needs nothing from the sample buffer.
    const double presentationTime = sampleBuffer.presentationTime;
    // Delivery runs on the serial callback queue, never on the encode queue, so the block may be
    // slow without holding up encoding.
    callbackQueue_->async([self = shared_from_this(), data = std::move(data), presentationTime] {
        if (self->dataOutputBlk_) {
            self->dataOutputBlk_(self.get(), data, presentationTime);
        }
    });
}

uint32_t TDAudioEncoderSystem::copyPCMSamplesIntoBuffer(AudioBufferList *ioData) {
    const auto size = static_cast<uint32_t>(pcmBufferSize_);
    // The converter only reads it.
    ioData->buffers[0].data = const_cast<uint8_t *>(pcmBuffer_);
    ioData->buffers[0].dataByteSize = size;
    // Cleared so a second call within the same fill returns 0, which inputDataProc turns into end
    // of input.
    pcmBuffer_ = nullptr;
    pcmBufferSize_ = 0;
    return size;
}

std::vector<uint8_t> TDAudioEncoderSystem::adtsDataForPacketLength(size_t packetLength) const {
    // The ADTS profile field is the object type less one, so 1 stands for AAC LC.
    const uint32_t profile = 1;  // AAC low complexity
    const uint32_t frequencyIndex = samplingFrequencyIndex(sampleRate_);
    const uint32_t channelConfig = channelConfiguration(channels_);
    // The 13-bit frame length includes the 7-byte header. Example: a 200-byte packet gives 207.
    // Byte 4 is then 207 >> 3 = 25, and byte 5 starts with 207 & 7 = 7.
    const auto frameLength = static_cast<uint32_t>((packetLength + 7) & 0x1FFF);
    // Example: at 44100 Hz in stereo, byte 2 is 1 << 6 | 4 << 2 | 0 = 0x50, and byte 3 is 2 << 6 =
    // 0x80 for a frame length under 2048.
    return {
        0xFF,
        0xF9,  // MPEG-2, layer 0, no CRC
        static_cast<uint8_t>((profile << 6) | (frequencyIndex << 2) | (channelConfig >> 2)),
        static_cast<uint8_t>(((channelConfig & 3) << 6) | (frameLength >> 11)),
        static_cast<uint8_t>((frameLength >> 3) & 0xFF),
        static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F),
        0xFC,
    };
}

std::shared_ptr<const std::vector<uint8_t>> TDAudioEncoderSystem::extraData() const {
    // prepare may set it on one thread while others read it. The shared_ptr returned stays valid
    // after a later set.
    std::lock_guard lock(extraDataMutex_);
    return extraData_;
}

void TDAudioEncoderSystem::setExtraData(std::shared_ptr<const std::vector<uint8_t>> extraData) {
    std::lock_guard lock(extraDataMutex_);
    extraData_ = std::move(extraData);
}
