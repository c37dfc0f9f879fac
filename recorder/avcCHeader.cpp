/*
 * Reads an avcC record's NAL length size and its first SPS and PPS, clearing both units first so
 * an early return leaves them empty, not stale.
 */
#include "avcCHeader.h"

namespace {

constexpr size_t kMinRecord = 8;
constexpr size_t kSpsStart = 6;

size_t readBE16(const uint8_t *p) {
    return (size_t{p[0]} << 8) | p[1];
}

}  // namespace

void avcCHeader::Parse(const uint8_t *record, size_t length) {
    m_spsUnit = TDNALUnit();
    m_ppsUnit = TDNALUnit();
    if (record == nullptr || length < kMinRecord) {
        return;
    }
    // Low two bits of byte 4 hold the length size minus one: 0xFF gives 4.
    m_lengthSize = (record[4] & 3) + 1;
    const int spsCount = record[5] & 0x1F;
    size_t position = kSpsStart;
    for (int i = 0; i < spsCount; ++i) {
        if (length - position < 2) {
            return;
        }
        const size_t unitLength = readBE16(record + position);
        position += 2;
        if (unitLength > length - position) {
            return;
        }
        if (i == 0) {
            m_spsUnit = TDNALUnit(record + position, static_cast<int32_t>(unitLength));
        }
        position += unitLength;
    }
    // A zero PPS count, or three or fewer bytes left from the count byte, leaves the PPS empty.
    if (position + 3 >= length || record[position] == 0) {
        return;
    }
    const size_t unitLength = readBE16(record + position + 1);
    position += 3;
    if (unitLength <= length - position) {
        m_ppsUnit = TDNALUnit(record + position, static_cast<int32_t>(unitLength));
    }
}
