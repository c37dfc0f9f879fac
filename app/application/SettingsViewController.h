#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

// The settings screen, generated from the settings bundle's Root.plist, and the registration
// of that file's defaults at launch. Main thread only.
class SettingsViewController : public QWidget {
    Q_OBJECT

public:
    explicit SettingsViewController(QWidget *parent = nullptr);
    ~SettingsViewController() override;

    // Registers the defaults of the "Settings" bundle's Root.plist with the standard user
    // defaults (never stored: a stored value wins).
    static void setupDefaultValues();
    static void setupDefaultValuesForSettingsName(const QString &name);
    static void setupDefaultValuesForSettingsFile(const QString &path);
    // Registers one default; nothing when either is missing.
    static void updateDefaultValue(const QVariant &value, const QString &key);
};
