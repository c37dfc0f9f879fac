/*
 * Reads what the machine says about itself from system text files and falls back to the device
 * layer when a file or a value is missing. osReleaseValue scans key=value lines of an os-release
 * file, and dmiValue reads one firmware file. marketingName maps a firmware product name through a
 * fixed table, and modelName and manufacturer combine these reads. The only state is that table,
 * which is built on first use and then only read.
 */
#include "backend/BRDeviceFacts.h"

#include <QFile>
#include <QHash>

#include "platform/qt/core/Device.h"

namespace {

// Firmware product names of common machines and virtual machines, and what people call them.
const QHash<QString, QString> &productNames() {
    // A function-local static is built once, and its initialization is thread-safe under C++11.
    // Lookup is an exact, case-sensitive match, so a product name that differs only in spacing or
    // case gives no entry.
    static const QHash<QString, QString> table = {
        {QStringLiteral("Standard PC (i440FX + PIIX, 1996)"),
         QStringLiteral("QEMU Virtual Machine")},
        {QStringLiteral("Standard PC (Q35 + ICH9, 2009)"), QStringLiteral("QEMU Virtual Machine")},
        {QStringLiteral("KVM"), QStringLiteral("KVM Virtual Machine")},
        {QStringLiteral("VirtualBox"), QStringLiteral("VirtualBox Virtual Machine")},
        {QStringLiteral("VMware Virtual Platform"), QStringLiteral("VMware Virtual Machine")},
        {QStringLiteral("VMware7,1"), QStringLiteral("VMware Virtual Machine")},
        {QStringLiteral("Virtual Machine"), QStringLiteral("Hyper-V Virtual Machine")},
        {QStringLiteral("Google Compute Engine"), QStringLiteral("Google Compute Engine VM")},
        {QStringLiteral("HVM domU"), QStringLiteral("Xen Virtual Machine")},
        {QStringLiteral("Raspberry Pi 4 Model B"), QStringLiteral("Raspberry Pi 4")},
        {QStringLiteral("20KHCTO1WW"), QStringLiteral("ThinkPad X1 Carbon (6th Gen)")},
        {QStringLiteral("20QDCTO1WW"), QStringLiteral("ThinkPad X1 Carbon (7th Gen)")},
        {QStringLiteral("20U9CTO1WW"), QStringLiteral("ThinkPad X1 Carbon (8th Gen)")},
        {QStringLiteral("XPS 13 9370"), QStringLiteral("Dell XPS 13 (9370)")},
        {QStringLiteral("XPS 13 9380"), QStringLiteral("Dell XPS 13 (9380)")},
        {QStringLiteral("XPS 13 9300"), QStringLiteral("Dell XPS 13 (9300)")},
        {QStringLiteral("Surface Laptop 3"), QStringLiteral("Microsoft Surface Laptop 3")},
    };
    return table;
}

// Trims first, then strips one pair of quotes only when both ends are the same quote mark. For
// example "\"12\"" gives 12, while "'12\"" is kept whole because its ends differ.
QString unquoted(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    return value;
}

}  // namespace

QString BRDeviceFacts::osReleaseValue(const QString &key, const QString &path) {
    QFile file(path);
    // A missing or unreadable file gives a null QString, which callers test with isEmpty().
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    // The '=' is part of the prefix so that "VERSION" does not match a "VERSION_ID=..." line.
    const QString prefix = key + QLatin1Char('=');
    while (!file.atEnd()) {
        // readLine(4096) caps each read, so a longer line comes back in pieces that are tested as
        // separate lines. Trimming drops the newline and any indentation, and the first matching
        // line wins.
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (line.startsWith(prefix)) {
            return unquoted(line.mid(prefix.size()));
        }
    }
    return {};
}

QString BRDeviceFacts::systemVersion() {
    const QString version = osReleaseValue(QStringLiteral("VERSION_ID"));
    // isEmpty() covers both a missing file and a key that is present with an empty value.
    return version.isEmpty() ? Device::current()->systemVersion() : version;
}

QString BRDeviceFacts::dmiValue(const QString &name, const QString &folder) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Reads at most 256 bytes; trimming removes the trailing newline these files end with.
    return QString::fromUtf8(file.read(256)).trimmed();
}

QString BRDeviceFacts::marketingName(const QString &productName) {
    return productNames().value(productName);
}

QString BRDeviceFacts::modelName() {
    const QString name = marketingName(dmiValue(QStringLiteral("product_name")));
    // Falls back when the firmware gives no product name or the table does not know it.
    return name.isEmpty() ? Device::current()->model() : name;
}

QString BRDeviceFacts::manufacturer() {
    const QString vendor = dmiValue(QStringLiteral("sys_vendor"));
    return vendor.isEmpty() ? QStringLiteral("Unknown") : vendor;
}
