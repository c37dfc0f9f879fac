/*
 * Supplies the current Device, built on first use as a DesktopDevice under a mutex and replaceable
 * with setCurrent. It also gives the desktop's answers, taken from the primary screen and from
 * keys in the main bundle's Info.plist.
 */
#include "platform/qt/core/Device.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>

#include "platform/qt/core/Bundle.h"

namespace {

struct CurrentDevice {
    std::mutex mutex;
    std::shared_ptr<const Device> device;
};

CurrentDevice &currentDevice() {
    static CurrentDevice instance;
    return instance;
}

QScreen *primaryScreen() {
    // qobject_cast yields null when there is no application or only a QCoreApplication, so a
    // console program or a test without a GUI gets no screen.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr
               ? QGuiApplication::primaryScreen()
               : nullptr;
}

QString configured(const char *key, const char *fallback) {
    // Looked up on each call, so a bundle installed later with Bundle::setMain is seen; an absent
    // or empty value gives the fallback.
    const QString value = Bundle::main()->objectForInfoDictionaryKey(QLatin1String(key)).toString();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

}  // namespace

std::shared_ptr<const Device> Device::current() {
    std::lock_guard lock(currentDevice().mutex);
    if (!currentDevice().device) {
        currentDevice().device = std::make_shared<const DesktopDevice>();
    }
    return currentDevice().device;
}

void Device::setCurrent(std::shared_ptr<const Device> device) {
    std::lock_guard lock(currentDevice().mutex);
    currentDevice().device = std::move(device);
}

QRectF DesktopDevice::mainScreenBounds() const {
    QScreen *screen = primaryScreen();
    // Only the size is kept: a screen at (1920, 0) of size 1280×800 gives (0, 0, 1280, 800).
    return screen != nullptr ? QRectF(QPointF(0, 0), QSizeF(screen->geometry().size())) : QRectF();
}

double DesktopDevice::mainScreenScale() const {
    QScreen *screen = primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

QString DesktopDevice::systemName() const {
    return configured("PivoraSystemName", "Linux");
}

QString DesktopDevice::systemVersion() const {
    return configured("PivoraSystemVersion", "9.1");
}

QString DesktopDevice::model() const {
    return configured("PivoraDeviceModel", "PC");
}
