#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The picture size, SPS and PPS of an avcC record, as the encoder hands them to the muxer. The
// size comes from the SPS in whole macroblocks; it is 0 x 0 when the record has no SPS or the
// SPS is not one, and the undoubled size read (at most INT32_MAX) when the SPS is rejected for
// its size.
class TDUnitParser {
public:
    static std::shared_ptr<TDUnitParser> initWithParams(const std::vector<uint8_t> &record);

    TDUnitParser() = default;
    ~TDUnitParser();
    TDUnitParser(const TDUnitParser &) = delete;
    TDUnitParser &operator=(const TDUnitParser &) = delete;

    void calcVideoParams(const std::vector<uint8_t> &record);

    int32_t width() const { return width_; }
    void setWidth(int32_t value) { width_ = value; }
    int32_t height() const { return height_; }
    void setHeight(int32_t value) { height_ = value; }
    // The SPS NAL unit without start code or length field; empty when the record has none.
    const std::vector<uint8_t> &sps() const { return sps_; }
    void setSps(std::vector<uint8_t> value) { sps_ = std::move(value); }
    // The PPS NAL unit likewise.
    const std::vector<uint8_t> &pps() const { return pps_; }
    void setPps(std::vector<uint8_t> value) { pps_ = std::move(value); }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
};
