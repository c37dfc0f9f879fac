#pragma once

#include <cstdint>

#include "recorder/TDNALUnit.h"

struct SpsColours;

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

private:
    friend bool ReadSpsColours(const uint8_t *sps, int32_t size, SpsColours *colours);
    // Parse's reading, with sides up to `maxSide`; leaves `unit` after
    // direct_8x8_inference_flag.
    bool ReadFields(TDNALUnit &unit, int64_t maxSide);
};

// The colour description of an SPS's VUI, as codes of H.264's Tables E-3 to E-5 (FFmpeg's
// AVColorPrimaries, AVColorTransferCharacteristic and AVColorSpace use the same numbers);
// 2 is "unspecified".
struct SpsColours {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool fullRange = false;
};

// Reads the colours of an SPS (its NAL header first, in stream form) of any picture size.
// False, and `colours` unchanged, for a unit that is not an SPS, one cut short, or one whose
// VUI gives no video signal type; a signal type without colours gives the range alone.
bool ReadSpsColours(const uint8_t *sps, int32_t size, SpsColours *colours);
