/*
 * Decodes the bit stream of one NAL unit. ReadByte drops each emulation-prevention 0x03 that
 * follows two zero bytes, and ReadBit serves each fetched byte from its top bit down. SkipBits and
 * ReadUnsignedGolomb share the same byte index, bit count and zero run.
 */
#include "TDNALUnit.h"

TDNALUnit::TDNALUnit(const uint8_t *start, int32_t length, const uint8_t *startCodeStart)
    : m_pStartCodeStart(startCodeStart) {
    // A zero length, like a negative one, leaves the unit empty.
    if (start != nullptr && length > 0) {
        m_pStart = start;
        m_cBytes = length;
    }
}

void TDNALUnit::Reset() {
    m_idx = 0;
    m_nBits = 0;
    m_cZeros = 0;
}

uint8_t TDNALUnit::ReadByte() {
    if (m_idx >= m_cBytes) {
        return 0;
    }
    const uint8_t byte = m_pStart[m_idx++];
    if (byte != 0) {
        m_cZeros = 0;
        return byte;
    }
    ++m_cZeros;
    // Two zeros followed by 0x03 means the 0x03 was inserted, so 00 00 03 01 reads as 0, 0, 1.
    if (m_cZeros == 2 && m_idx < m_cBytes && m_pStart[m_idx] == 0x03) {
        ++m_idx;
        m_cZeros = 0;
    }
    return 0;
}

uint32_t TDNALUnit::ReadBit() {
    if (m_nBits == 0) {
        m_byte = ReadByte();
        m_nBits = 8;
    }
    --m_nBits;
    return (m_byte >> m_nBits) & 1u;
}

void TDNALUnit::SkipBits(int32_t count) {
    if (count <= 0) {
        return;
    }
    if (count < m_nBits) {
        m_nBits -= count;
        return;
    }
    // Bits left in the current byte count toward the skip. With 3 left and a count of 13, one
    // whole byte is fetched and the next one keeps 6 unread bits.
    const int32_t remaining = count - m_nBits;
    // Past the end every fetch is the same 0, so stop fetching there.
    for (int32_t i = remaining / 8; i > 0 && m_idx < m_cBytes; --i) {
        ReadByte();
    }
    if (remaining % 8 != 0) {
        m_byte = ReadByte();
        m_nBits = 8 - remaining % 8;
    } else {
        m_nBits = 0;
    }
}

uint32_t TDNALUnit::ReadUnsignedGolomb() {
    if (ReadBit() == 1) {
        return 0;
    }
    int64_t leadingZeros = 1;
    for (;;) {
        // Past the end every bit reads as 0, so without this check the loop would never end.
        if (Exhausted()) {
            return 0;
        }
        if (ReadBit() == 1) {
            break;
        }
        ++leadingZeros;
    }
    if (leadingZeros >= 32) {
        // 2^L - 1 alone no longer fits; consume the suffix all the same.
        for (int64_t i = 0; i < leadingZeros && !Exhausted(); ++i) {
            ReadBit();
        }
        return 0xFFFFFFFFu;
    }
    uint32_t value = 0;
    for (int64_t i = 0; i < leadingZeros; ++i) {
        value = (value << 1) | ReadBit();
    }
    // The bits 00101 give two leading zeros and a suffix of 1, so the value is 1 + 3 = 4.
    return value + ((uint32_t{1} << leadingZeros) - 1);
}
