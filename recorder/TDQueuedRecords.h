#pragma once

// The records that carry data between the recorder worker's threads through its HLQueues.
// Each queue owns its records once put and frees them through the matching release callback.

#include <cstdint>

#include "platform/video/PixelBuffer.h"
#include "recorder/HLQueue.h"

struct AVPacket;

// PCM from the capture, in a copy of its own.
struct TDQueuedPCM {
    uint8_t *data;
    int32_t size;
    int64_t ptsUs;  // since the first PCM buffer
};

// A captured picture (one reference).
struct TDQueuedPicture {
    PixelBufferRef picture;
    int64_t ptsUs;  // since the first picture
};

// An encoded packet, its stream index the muxer's, time stamps in microseconds.
struct TDQueuedPacket {
    AVPacket *packet;
};

// A record with a copy of the bytes, or nullptr when memory runs out.
TDQueuedPCM *TDQueuedPCMCreate(const uint8_t *pcm, uint32_t size, int64_t ptsUs);
void TDQueuedPCMFree(TDQueuedPCM *record);
// A record that takes over the picture reference.
TDQueuedPicture *TDQueuedPictureCreate(PixelBufferRef picture, int64_t ptsUs);
void TDQueuedPictureFree(TDQueuedPicture *record);
// A record that takes over the packet's references, leaving `packet` blank; nullptr when
// memory runs out (the packet is then left as it was).
TDQueuedPacket *TDQueuedPacketCreate(AVPacket *packet, int streamIndex);
void TDQueuedPacketFree(TDQueuedPacket *record);

// Release callbacks for the three queues.
void TDQueuedPCMRelease(HLQueueNode *node, HLQueueNode **slot, int reason);
void TDQueuedPictureRelease(HLQueueNode *node, HLQueueNode **slot, int reason);
void TDQueuedPacketRelease(HLQueueNode *node, HLQueueNode **slot, int reason);
