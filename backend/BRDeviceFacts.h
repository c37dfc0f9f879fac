#pragma once

#include <QString>

// What the machine and the system say about themselves, for the device record and the agent
// header. Plain file reads; any thread.
class BRDeviceFacts {
public:
    BRDeviceFacts() = delete;

    // The value of a key of an os-release file ("VERSION_ID" gives "12"), unquoted; empty
    // when the file or the key is not there.
    static QString osReleaseValue(const QString &key,
                                  const QString &path = QStringLiteral("/etc/os-release"));
    // The system version: the os-release "VERSION_ID", else the device layer's version text.
    static QString systemVersion();

    // A DMI text of the firmware ("product_name", "sys_vendor"), trimmed; empty when the
    // machine does not report it.
    static QString dmiValue(const QString &name,
                            const QString &folder = QStringLiteral("/sys/class/dmi/id"));
    // The marketing name of a product the table knows; empty otherwise.
    static QString marketingName(const QString &productName);
    // The marketing name of this machine's product, else the device layer's generic model.
    static QString modelName();
    // The machine's maker as the firmware reports it; "Unknown" when it does not.
    static QString manufacturer();
};
