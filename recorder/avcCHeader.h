#pragma once

#include <cstddef>
#include <cstdint>

#include "recorder/TDNALUnit.h"

// The parts of an avcC record (the decoder configuration record of an MP4 'avcC' box) that the
// encoder needs. The units point into the record's bytes, which the caller keeps alive while
// the header is used.
class avcCHeader {
public:
    avcCHeader() = default;
    avcCHeader(const uint8_t *record, size_t length) { Parse(record, length); }

    // Both units stay empty for a record under 8 bytes; a unit whose length runs past the end
    // of the record stays empty, and an SPS that does so ends the parse.
    void Parse(const uint8_t *record, size_t length);

    int64_t m_lengthSize = 0;  // bytes in each NAL length field, 1 to 4
    TDNALUnit m_spsUnit;       // the first SPS
    TDNALUnit m_ppsUnit;       // the first PPS
};
