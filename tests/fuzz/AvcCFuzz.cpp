// An avcC record read by every reader that takes one: the header, the picture-order state and
// the parser that hands the sizes and units to the muxer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "recorder/POCState.h"
#include "recorder/TDUnitParser.h"
#include "recorder/avcCHeader.h"

namespace {

bool within(const TDNALUnit &unit, const std::vector<uint8_t> &record) {
    if (unit.Length() == 0) {
        return unit.Start() == nullptr;
    }
    const uint8_t *begin = record.data();
    const uint8_t *end = begin + record.size();
    return unit.Start() >= begin && unit.Length() > 0 && unit.Start() + unit.Length() <= end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> record(data, data + size);
    avcCHeader header(record.data(), record.size());
    if (!within(header.m_spsUnit, record) || !within(header.m_ppsUnit, record)) {
        abort();
    }
    POCState poc;
    poc.SetUp(header);

    // Kept across inputs: its release logs a line.
    static TDUnitParser parser;
    parser.calcVideoParams(record);
    if (parser.width() < 0 || parser.height() < 0 || parser.sps().size() > record.size() ||
        parser.pps().size() > record.size()) {
        abort();
    }
    return 0;
}
