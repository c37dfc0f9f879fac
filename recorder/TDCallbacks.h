#pragma once

// Callback types between the engine's components and the recorder worker. Every callback
// gets the calling component's context first and, last, the opaque value given when the
// callback was set.

#include <cstdint>

#include "platform/audio/AudioStreamBasicDescription.h"
#include "platform/video/PixelBuffer.h"

struct AVPacket;

// PCM from the audio capture's thread. The bytes belong to the capture: copy them. The stamp
// is the first sample's time in microseconds on the media clock (currentMediaTime) less the
// time paused, the line the pictures are stamped on too.
typedef void (*TDAudioDataCallback)(void *ctx, const uint8_t *pcm, uint32_t size, int64_t ptsUs,
                                    void *opaque);

// The audio input was taken away (begin) or given back (end).
typedef void (*TDInterruptionCallback)(void *ctx, void *opaque);

// Asked by the audio encoder for the format of the PCM it will be given.
typedef const AudioStreamBasicDescription *(*TDInputFormatCallback)(void *encoderCtx, void *opaque);

// A picture from the video capture; the callee takes over the reference. The stamp is the
// grab's time in microseconds on the media clock less the time paused.
typedef void (*TDVideoFrameCallback)(void *ctx, PixelBufferRef picture, int64_t ptsUs,
                                     void *opaque);

// The source went away for good (its server ended or its display closed): nothing more will
// come from it. At most once per capture, on the capture's thread.
typedef void (*TDSourceLostCallback)(void *ctx, void *opaque);

// An encoded packet, time stamps in microseconds. The callee takes over the packet's
// references and leaves it blank; the encoder must not free its data again.
typedef void (*TDPacketCallback)(void *encoderCtx, AVPacket *packet, void *opaque);

// The H.264 parameter sets, once, before the first packet. SPS and PPS carry a 4-byte start
// code and are only valid during the call.
typedef void (*TDVideoParamsCallback)(void *encoderCtx, int width, int height, const uint8_t *sps,
                                      int spsSize, const uint8_t *pps, int ppsSize, void *opaque);

// Asked by the muxer's writer thread for the next packet; nullptr ends the stream. The packet
// stays the caller's and is valid until the next call.
typedef AVPacket *(*TDReadPacketCallback)(void *muxerCtx, void *opaque);
