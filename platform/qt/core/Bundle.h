#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// The application bundle: a resources folder holding Info.plist and the other resources.
// Programs find theirs in share/pivora beside their binaries (see main()); tests may install
// another with setMain().
class Bundle {
public:
    // Reads <resourcePath>/Info.plist. A missing or unreadable file leaves the information
    // dictionary empty and is logged.
    explicit Bundle(QString resourcePath);

    // The program's bundle: the first share/pivora holding an Info.plist in the executable's
    // folder or one of its three parent folders (<prefix>/bin/../share/pivora when installed,
    // the build tree's share/pivora when run from there). Made on first use.
    static std::shared_ptr<const Bundle> main();
    // Replaces the program's bundle; an empty pointer goes back to the one found on disk.
    static void setMain(std::shared_ptr<const Bundle> bundle);

    const QString &resourcePath() const { return resourcePath_; }
    const QVariantMap &infoDictionary() const { return info_; }
    // The information dictionary's value for the key; invalid when absent.
    QVariant objectForInfoDictionaryKey(const QString &key) const { return info_.value(key); }
    // "CFBundleIdentifier" of the information dictionary; empty when absent.
    QString bundleIdentifier() const;
    // The path of "<name>.<type>" in the resources folder (or of the name alone when the type
    // is empty); empty when no such file exists or the name would leave the folder.
    QString pathForResource(const QString &name, const QString &type) const;

private:
    QString resourcePath_;
    QVariantMap info_;
};
