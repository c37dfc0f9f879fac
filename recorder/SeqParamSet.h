#pragma once

#include <cstdint>

#include "recorder/TDNALUnit.h"

// Reads past one scaling list of `count` entries (16 or 64).
void SkipScalingList(int32_t count, TDNALUnit &unit);

// The fields of a sequence parameter set up to the picture size. Frame cropping and the VUI
// are not read, so the sizes are whole macroblocks.
class SeqParamSet {
public:
    // False for a unit that is not an SPS (nothing changed then), a pic_order_cnt_type above
    // 2, or a side above 2000 pixels; the fields read up to the failure stay set. Reads `unit`
    // from its start and leaves it moved. On success `m_nalu` is a rewound unit over the same
    // bytes.
    bool Parse(TDNALUnit &unit);

    TDNALUnit m_nalu;
    int32_t m_FrameBits = 0;  // log2_max_frame_num_minus4 + 4
    int64_t m_cx = 0;         // width in pixels
    int64_t m_cy = 0;         // height in pixels, doubled for field coding
    bool m_bFrameOnly = false;
    int32_t m_Profile = 0;
    int32_t m_Level = 0;
    uint8_t m_Compatibility = 0;  // constraint flags
    int32_t m_pocType = 0;
    int32_t m_pocLSBBits = 0;  // log2_max_pic_order_cnt_lsb_minus4 + 4, type 0 only
};
