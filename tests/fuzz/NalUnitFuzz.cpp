// Bits and Exp-Golomb values read from any unit, in an order the input chooses: the first
// byte of the input drives the reads, the rest is the unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "recorder/TDNALUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t plan = data[0];
    TDNALUnit unit(data + 1, static_cast<int32_t>(size - 1));
    // Enough reads to run past the end of the unit.
    const size_t steps = 2 * 8 * size + 16;
    for (size_t i = 0; i < steps; ++i) {
        switch ((plan >> (i % 4 * 2)) & 3) {
            case 0:
                unit.ReadBit();
                break;
            case 1:
                unit.ReadUnsignedGolomb();
                break;
            case 2:
                unit.SkipBits(static_cast<int32_t>(i % 41) - 1);
                break;
            default:
                unit.ReadByte();
                break;
        }
    }
    // Past the end every bit reads as 0.
    unit.SkipBits(static_cast<int32_t>(8 * size + 8));
    for (int i = 0; i < 64; ++i) {
        if (unit.ReadBit() != 0) {
            abort();
        }
    }
    if (unit.ReadUnsignedGolomb() != 0) {
        abort();
    }
    unit.Reset();
    while (!unit.Exhausted()) {
        unit.ReadUnsignedGolomb();
    }
    return 0;
}
