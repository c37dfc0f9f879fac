// A sequence parameter set and its colours read from any bytes; the header byte is forced to an SPS
// so every input reaches the fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "recorder/SeqParamSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that a read past the unit's end lands outside the allocation.
    std::vector<uint8_t> bytes(data, data + size);
    if (!bytes.empty()) {
        bytes[0] = static_cast<uint8_t>((bytes[0] & 0xE0) | 7);
    }
    TDNALUnit unit(bytes.data(), static_cast<int32_t>(bytes.size()));
    SeqParamSet sps;
    if (sps.Parse(unit)) {
        // An accepted size is a whole number of macroblocks within the limit.
        const bool widthOk = sps.m_cx >= 16 && sps.m_cx <= 2000 && sps.m_cx % 16 == 0;
        const bool heightOk = sps.m_cy >= 16 && sps.m_cy <= 4000 && sps.m_cy % 16 == 0;
        if (!widthOk || !heightOk || sps.m_pocType < 0 || sps.m_pocType > 2 ||
            sps.m_nalu.Start() != bytes.data()) {
            abort();
        }
    }
    // Colours are eight-bit codes.
    SpsColours colours;
    if (ReadSpsColours(bytes.data(), static_cast<int32_t>(bytes.size()), &colours) &&
        (colours.primaries < 0 || colours.primaries > 255 || colours.transfer < 0 ||
         colours.transfer > 255 || colours.matrix < 0 || colours.matrix > 255)) {
        abort();
    }
    TDNALUnit scaling(bytes.data(), static_cast<int32_t>(bytes.size()));
    SkipScalingList(64, scaling);
    return 0;
}
