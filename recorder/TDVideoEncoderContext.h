#pragma once

// The context behind the TDVideoEncoder table, and the two closures its start slot gives the
// encoder: the packet builder and the parameter handler. Both run on the encoder's threads
// (TDVideoEncoderSystem.h); the context owns the encoder and the parameter-set buffers.

#include <cstdint>
#include <memory>
#include <vector>

#include "recorder/TDCallbacks.h"
#include "recorder/TDVideoEncoderSystem.h"

struct TDVideoEncoderContext {
    std::shared_ptr<TDVideoEncoderSystem> encoder;
    TDVideoParamsCallback params_cb = nullptr;
    TDPacketCallback packet_cb = nullptr;
    void *params_opaque = nullptr;
    void *packet_opaque = nullptr;
    uint8_t *sps_buf = nullptr;  // 00 00 00 01 + SPS, malloc'd
    uint8_t *pps_buf = nullptr;  // 00 00 00 01 + PPS, malloc'd
    uint32_t sps_size = 0;
    uint32_t pps_size = 0;
    // The picture size the encoder was made for (the writer scales every picture to it); 0
    // before init.
    int width = 0;
    int height = 0;
};

// One access unit to one Annex-B packet for packet_cb: SPS and PPS in front of every SEI, the
// key flag on IDR, pts = dts = the time in microseconds, stream index -1. 0, or negative
// when the access unit is dropped.
int32_t TDVideoEncoderBuildPacket(TDVideoEncoderContext *ctx,
                                  const TDVideoEncoderSystem::NALUnits &units, double seconds);

// The avcC record to start-code-prefixed SPS and PPS kept in the context, then params_cb with
// the picture size: the one the encoder was made for, else the SPS's (whole macroblocks, as
// the SPS is read without its cropping). 0, or -1 when a buffer cannot be had.
int32_t TDVideoEncoderHandleParams(TDVideoEncoderContext *ctx, const std::vector<uint8_t> &avcC);
