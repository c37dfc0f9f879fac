/*
 * Builds, once per process, a record of the current machine from Device, BRDeviceFacts and the
 * default locale, with the main screen's size turned from points into whole pixels.
 */
#include "backend/BRDevice.h"

#include <QLocale>
#include <QRectF>

#include "backend/BRDeviceFacts.h"
#include "platform/qt/core/Device.h"
#include "utility/NLUtility.h"

PIVORA_JSON_MODEL_REGISTER(BRDevice)

namespace {

// For example, 1440.5 points at scale 2 gives 2881; a negative, zero or NaN product gives 0, and
// anything at or above 2147483647 is capped there.
qint32 pixels(double points, double scale) {
    const double value = points * scale;
    // Truncated toward zero, and kept inside the field's range.
    if (!(value > 0)) {
        return 0;
    }
    return value >= 2147483647.0 ? 2147483647 : static_cast<qint32>(value);
}

}  // namespace

BRDevice::~BRDevice() = default;

std::shared_ptr<BRDevice> BRDevice::currentDevice() {
    static std::shared_ptr<BRDevice> current;
    if (!current) {
        current = std::make_shared<BRDevice>(makeCurrentDevice());
    }
    return current;
}

BRDevice BRDevice::makeCurrentDevice() {
    const std::shared_ptr<const Device> device = Device::current();
    const QLocale locale;
    BRDevice record;
    record.setManufacturer(BRDeviceFacts::manufacturer());
    record.setModel(BRDeviceFacts::modelName());
    record.setOs(device->systemName());
    record.setOsVersion(BRDeviceFacts::systemVersion());
    const QStringList languages = locale.uiLanguages();
    // The locale is set only when a UI language exists, lower-cased, e.g. "en-US" becomes "en-us".
    if (!languages.isEmpty()) {
        record.setOsLocale(languages.first().toLower());
    }
    const QRectF bounds = device->mainScreenBounds();
    const double scale = device->mainScreenScale();
    record.setDisplayWidth(pixels(bounds.width(), scale));
    record.setDisplayHeight(pixels(bounds.height(), scale));
    record.setJailbroken(NLUtility::isJailbreak());
    // Both country fields stay unset when the locale names no territory.
    if (locale.territory() != QLocale::AnyTerritory) {
        record.setCountryCode(QLocale::territoryToCode(locale.territory()));
        record.setCountry(locale.nativeTerritoryName());
    }
    return record;
}
