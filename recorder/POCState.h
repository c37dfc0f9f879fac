#pragma once

#include <cstdint>

#include "recorder/SeqParamSet.h"
#include "recorder/avcCHeader.h"

// Picture-order-count state set up from an avcC record.
class POCState {
public:
    // Parses the header's SPS (the result is not examined) and reads the PPS's
    // bottom_field_pic_order_in_frame_present_flag, which it returns. Keeps a pointer to the
    // header and moves the header's units.
    bool SetUp(avcCHeader &header);

    int32_t m_prevLSB = 0;
    int32_t m_prevMSB = 0;
    const avcCHeader *m_avc = nullptr;  // valid only while that header lives
    SeqParamSet m_sps;
    bool m_deltaPresent = false;
};
