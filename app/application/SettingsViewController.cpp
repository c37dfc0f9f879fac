#include "app/application/SettingsViewController.h"

// To be built: the generated screen and the file's defaults.
SettingsViewController::SettingsViewController(QWidget *parent) : QWidget(parent) {}
SettingsViewController::~SettingsViewController() = default;
void SettingsViewController::setupDefaultValues() {}
void SettingsViewController::setupDefaultValuesForSettingsName(const QString &) {}
void SettingsViewController::setupDefaultValuesForSettingsFile(const QString &) {}
void SettingsViewController::updateDefaultValue(const QVariant &, const QString &) {}
