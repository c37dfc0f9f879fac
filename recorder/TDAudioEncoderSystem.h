#pragma once

// AAC from PCM sample buffers through the system audio converter, with an optional 7-byte
// ADTS header in front of each packet, and the AudioSpecificConfig taken from the converter's
// magic cookie. An alternative to the table encoder; no operation table.
//
// Calling order: initWithBitrate, the setters, prepareWithStreamDescription with the format
// of the sample buffers to come (all from one thread), then encodeSampleBuffer per buffer.
//
// Threads: encodeSampleBuffer may be called from any thread: it only queues the buffer.
// Encoding runs on the serial queue "TDAudioEncoderSystemEncodeQueue" and the output block on
// the serial queue "TDAudioEncoderSystemCallbackQueue", so packets arrive one at a time and in
// order. The input procedure and copyPCMSamplesIntoBuffer run on the encode queue.
//
// Ownership: queued work holds a reference to the encoder, so it lives until its last packet
// has been delivered; the caller may drop its reference at any time, even inside the output
// block. The encoder owns its converter and its AAC buffer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/AudioConverter.h"
#include "platform/audio/SampleBuffer.h"
#include "platform/dispatch/Dispatch.h"

class TDAudioEncoderSystem : public std::enable_shared_from_this<TDAudioEncoderSystem> {
public:
    // One packet (with its ADTS header when asked for) and the presentation time of the
    // sample buffer whose encoding produced it (media clock, seconds).
    using DataOutputBlock = std::function<void(
        TDAudioEncoderSystem *encoder, const std::vector<uint8_t> &data, double presentationTime)>;

    // No converter yet.
    static std::shared_ptr<TDAudioEncoderSystem> initWithBitrate(uint32_t bitrate,
                                                                 uint32_t sampleRate,
                                                                 uint32_t channels,
                                                                 DataOutputBlock dataOutputBlock);
    ~TDAudioEncoderSystem();
    TDAudioEncoderSystem(const TDAudioEncoderSystem &) = delete;
    TDAudioEncoderSystem &operator=(const TDAudioEncoderSystem &) = delete;

    // Makes the converter from this PCM format to AAC at sampleRate and channels, and reads
    // extraData from its cookie. false when the converter cannot be made; later encodes then
    // produce nothing.
    bool prepareWithStreamDescription(const AudioStreamBasicDescription &description);

    // Queues the buffer's encoding. Buffers without data produce nothing.
    void encodeSampleBuffer(SampleBufferRef sampleBuffer);

    // Hands the waiting PCM to the converter's buffer and forgets it; the bytes handed over,
    // 0 when nothing waits. Encode queue only.
    uint32_t copyPCMSamplesIntoBuffer(AudioBufferList *ioData);

    // The first encoder of the format from the maker, or nullptr (logged). The record lives
    // as long as the process.
    static const AudioClassDescription *getAudioClassDescriptionWithType(uint32_t type,
                                                                         uint32_t manufacturer);

    // The ADTS header for a packet of that many bytes, for a stream of sampleRate and
    // channels.
    std::vector<uint8_t> adtsDataForPacketLength(size_t packetLength) const;

    // The AudioSpecificConfig in an MPEG-4 ES-descriptor magic cookie; nullptr when the
    // cookie holds none.
    static std::shared_ptr<const std::vector<uint8_t>> audioSpecificConfigFromMagicCookie(
        const uint8_t *cookie, size_t size);

    bool addADTSHeader() const { return addADTSHeader_; }
    void setAddADTSHeader(bool addADTSHeader) { addADTSHeader_ = addADTSHeader; }
    // Bits per second; 0 leaves the codec's default. Read by prepare.
    uint32_t bitrate() const { return bitrate_; }
    void setBitrate(uint32_t bitrate) { bitrate_ = bitrate; }
    uint32_t sampleRate() const { return sampleRate_; }
    void setSampleRate(uint32_t sampleRate) { sampleRate_ = sampleRate; }
    uint32_t channels() const { return channels_; }
    void setChannels(uint32_t channels) { channels_ = channels; }
    // The AudioSpecificConfig once known, else nullptr.
    std::shared_ptr<const std::vector<uint8_t>> extraData() const;
    void setExtraData(std::shared_ptr<const std::vector<uint8_t>> extraData);

private:
    TDAudioEncoderSystem(uint32_t bitrate, uint32_t sampleRate, uint32_t channels,
                         DataOutputBlock dataOutputBlock);

    // Encode queue.
    void encode(const SampleBuffer &sampleBuffer);

    AudioConverterPtr audioConverter_;  // set by prepare before the first encode
    const uint32_t aacBufferSize_ = 1024;
    std::vector<uint8_t> aacBuffer_;
    // The PCM waiting for the converter, inside the sample buffer being encoded.
    uint64_t pcmBufferSize_ = 0;
    const uint8_t *pcmBuffer_ = nullptr;
    const DataOutputBlock dataOutputBlk_;
    std::shared_ptr<DispatchQueue> encoderQueue_;
    std::shared_ptr<DispatchQueue> callbackQueue_;
    std::atomic<bool> addADTSHeader_{false};
    std::atomic<uint32_t> bitrate_;
    std::atomic<uint32_t> sampleRate_;
    std::atomic<uint32_t> channels_;
    mutable std::mutex extraDataMutex_;
    std::shared_ptr<const std::vector<uint8_t>> extraData_;
};
