#pragma once

#include <cstdint>

// Reads bits and Exp-Golomb values, most significant bit first, from one H.264 NAL unit with
// the emulation-prevention bytes taken out. It does not own the bytes; the caller keeps them
// alive while the unit is read. Past the end of the unit every byte reads as 0, so every bit
// does too.
class TDNALUnit {
public:
    // An empty unit.
    TDNALUnit() = default;
    // The unit whose header byte is at `start`; a null start or a negative length gives an
    // empty unit.
    TDNALUnit(const uint8_t *start, int32_t length, const uint8_t *startCodeStart = nullptr);
    virtual ~TDNALUnit() = default;
    TDNALUnit(const TDNALUnit &) = default;
    TDNALUnit &operator=(const TDNALUnit &) = default;

    // First byte of the unit (the header byte); null for an empty unit.
    const uint8_t *Start() const { return m_pStart; }
    // Bytes in the unit, emulation-prevention bytes included.
    int32_t Length() const { return m_cBytes; }
    // Where the unit's start code begins, for whoever cut the unit out; readers ignore it.
    const uint8_t *StartCodeStart() const { return m_pStartCodeStart; }

    // Back to the header byte.
    void Reset();
    // The next byte with emulation prevention; 0 past the end.
    uint8_t ReadByte();
    // 0 or 1.
    uint32_t ReadBit();
    // Consumes exactly `count` bits; nothing for a count of 0 or less.
    void SkipBits(int32_t count);
    // ue(v). 0 when the prefix runs off the end of the unit; 0xFFFFFFFF when the value does not
    // fit in 32 bits (a prefix of 32 zeros or more).
    uint32_t ReadUnsignedGolomb();
    // True when every byte has been fetched and no bit of the current one is left.
    bool Exhausted() const { return m_idx >= m_cBytes && m_nBits == 0; }

private:
    const uint8_t *m_pStartCodeStart = nullptr;
    const uint8_t *m_pStart = nullptr;
    int32_t m_cBytes = 0;
    int32_t m_idx = 0;
    int32_t m_nBits = 0;
    uint8_t m_byte = 0;
    int32_t m_cZeros = 0;
};
