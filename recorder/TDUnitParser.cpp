#include "TDUnitParser.h"

#include <algorithm>
#include <cstdint>

#include "platform/foundation/Log.h"
#include "recorder/SeqParamSet.h"
#include "recorder/avcCHeader.h"

namespace {

std::vector<uint8_t> copyUnit(const TDNALUnit &unit) {
    if (unit.Length() == 0) {
        return {};
    }
    return std::vector<uint8_t>(unit.Start(), unit.Start() + unit.Length());
}

}  // namespace

std::shared_ptr<TDUnitParser> TDUnitParser::initWithParams(const std::vector<uint8_t> &record) {
    auto parser = std::make_shared<TDUnitParser>();
    parser->calcVideoParams(record);
    return parser;
}

TDUnitParser::~TDUnitParser() {
    logLine("TDUnitParser DEALLOC!");
}

void TDUnitParser::calcVideoParams(const std::vector<uint8_t> &record) {
    avcCHeader header(record.data(), record.size());
    SeqParamSet sps;
    sps.Parse(header.m_spsUnit);
    // A size rejected for being too large may not fit in 32 bits; cut to them it would wrap to
    // a negative or a plausible small size.
    width_ = static_cast<int32_t>(std::min<int64_t>(sps.m_cx, INT32_MAX));
    height_ = static_cast<int32_t>(std::min<int64_t>(sps.m_cy, INT32_MAX));
    sps_ = copyUnit(header.m_spsUnit);
    pps_ = copyUnit(header.m_ppsUnit);
}
