#include "TDUnitParser.h"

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
    width_ = static_cast<int32_t>(sps.m_cx);
    height_ = static_cast<int32_t>(sps.m_cy);
    sps_ = copyUnit(header.m_spsUnit);
    pps_ = copyUnit(header.m_ppsUnit);
}
