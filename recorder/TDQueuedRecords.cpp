/*
 * Creates and frees the three queued record kinds. Each create copies or takes over its payload
 * and returns nullptr when allocation fails. Each release callback frees a node's record through
 * the matching free and clears the node's pointer.
 */
#include "recorder/TDQueuedRecords.h"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

TDQueuedPCM *TDQueuedPCMCreate(const uint8_t *pcm, uint32_t size, int64_t ptsUs) {
    // The size is kept as int32_t, so larger buffers are refused.
    if (size > INT32_MAX) {
        return nullptr;
    }
    auto *record = new (std::nothrow) TDQueuedPCM{nullptr, static_cast<int32_t>(size), ptsUs};
    if (!record) {
        return nullptr;
    }
    // A zero size still allocates one byte, so data is never null in a returned record, and pcm is
    // then not read.
    record->data = static_cast<uint8_t *>(std::malloc(size > 0 ? size : 1));
    if (!record->data) {
        delete record;
        return nullptr;
    }
    if (size > 0) {
        std::memcpy(record->data, pcm, size);
    }
    return record;
}

void TDQueuedPCMFree(TDQueuedPCM *record) {
    if (record) {
        std::free(record->data);
        delete record;
    }
}

TDQueuedPicture *TDQueuedPictureCreate(PixelBufferRef picture, int64_t ptsUs) {
    return new (std::nothrow) TDQueuedPicture{std::move(picture), ptsUs};
}

void TDQueuedPictureFree(TDQueuedPicture *record) {
    delete record;
}

TDQueuedPacket *TDQueuedPacketCreate(AVPacket *packet, int streamIndex) {
    auto *record = new (std::nothrow) TDQueuedPacket{av_packet_alloc()};
    // delete does nothing on a null record. The packet is moved only after both allocations
    // succeed, so on failure it is left untouched.
    if (!record || !record->packet) {
        delete record;
        return nullptr;
    }
    av_packet_move_ref(record->packet, packet);
    // Set after the move, because the move carries over the source packet's own stream index.
    record->packet->stream_index = streamIndex;
    return record;
}

void TDQueuedPacketFree(TDQueuedPacket *record) {
    if (record) {
        av_packet_free(&record->packet);
        delete record;
    }
}

void TDQueuedPCMRelease(HLQueueNode *node, HLQueueNode ** /*slot*/, int /*reason*/) {
    TDQueuedPCMFree(static_cast<TDQueuedPCM *>(node->data));
    node->data = nullptr;
}

void TDQueuedPictureRelease(HLQueueNode *node, HLQueueNode ** /*slot*/, int /*reason*/) {
    TDQueuedPictureFree(static_cast<TDQueuedPicture *>(node->data));
    node->data = nullptr;
}

void TDQueuedPacketRelease(HLQueueNode *node, HLQueueNode ** /*slot*/, int /*reason*/) {
    TDQueuedPacketFree(static_cast<TDQueuedPacket *>(node->data));
    node->data = nullptr;
}
