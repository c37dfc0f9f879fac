#pragma once

#include <memory>

#include "platform/qt/core/Device.h"
#include "tests/qt/support/QtTestSupport.h"

// A device whose main screen has the given scale, installed while it lives.
class ScopedScreenScale : public qttest::ScopedService<Device, FakeDevice> {
public:
    explicit ScopedScreenScale(double scale)
        : ScopedService(std::make_shared<FakeDevice>(withScale(scale))) {}

private:
    static FakeDevice withScale(double scale) {
        FakeDevice device;
        device.scale = scale;
        return device;
    }
};
