#pragma once

#include <QRectF>
#include <QString>

#include <memory>

// Facts about the device the program runs on, as the interface code asks for them.
class Device {
public:
    enum class Idiom { Unspecified = -1, Phone = 0, Pad = 1 };

    virtual ~Device() = default;

    // The device in use: the desktop (DesktopDevice) unless a test installed another.
    static std::shared_ptr<const Device> current();
    // Installs a device; an empty pointer goes back to the desktop.
    static void setCurrent(std::shared_ptr<const Device> device);

    virtual Idiom userInterfaceIdiom() const = 0;
    // The main screen's bounds in points (logical pixels) and its points-to-pixels scale.
    virtual QRectF mainScreenBounds() const = 0;
    virtual double mainScreenScale() const = 0;
    virtual QString systemName() const = 0;
    virtual QString systemVersion() const = 0;
    // The generic model name.
    virtual QString model() const = 0;
};

// The desktop: never a pad; the primary screen's geometry and pixel ratio (an empty rectangle
// and scale 1 without a screen or a GUI application); system name, version and model from the
// bundle's "PivoraSystemName", "PivoraSystemVersion" and "PivoraDeviceModel", so the text the
// application shows and sends is a configured one, not the kernel's.
class DesktopDevice final : public Device {
public:
    Idiom userInterfaceIdiom() const override { return Idiom::Phone; }
    QRectF mainScreenBounds() const override;
    double mainScreenScale() const override;
    QString systemName() const override;
    QString systemVersion() const override;
    QString model() const override;
};

// A device whose facts a test sets.
class FakeDevice final : public Device {
public:
    Idiom idiom = Idiom::Phone;
    QRectF bounds{0, 0, 320, 568};
    double scale = 2.0;
    QString name = QStringLiteral("Linux");
    QString version = QStringLiteral("9.1");
    QString modelName = QStringLiteral("PC");

    Idiom userInterfaceIdiom() const override { return idiom; }
    QRectF mainScreenBounds() const override { return bounds; }
    double mainScreenScale() const override { return scale; }
    QString systemName() const override { return name; }
    QString systemVersion() const override { return version; }
    QString model() const override { return modelName; }
};
