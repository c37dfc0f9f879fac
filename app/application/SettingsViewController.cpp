/*
 * Registers the settings bundle's default values with the standard user defaults, and serves as
 * its own settings-pane delegate, which styles rows, answers the share button and builds the
 * support mail body. The three static setup methods narrow a bundle name to a Root.plist path and
 * then to that file's rows. Each qualifying Key/DefaultValue pair goes into one registration,
 * followed by a synchronize. viewDidLoad sets the delegate and starts observing "ST_FLOAT_MARKER".
 * It keeps the store weakly, plus the observation token, so the destructor can remove the observer
 * only while the store still exists.
 */
#include "app/application/SettingsViewController.h"

#include <QLabel>

#include "app/AllAppTweak.h"
#include "backend/BRDevice.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/settings/SettingsRow.h"

namespace {

// Row keys from Root.plist that the delegate callbacks compare against specifier.key().
const QString kFloatMarkerKey = QStringLiteral("ST_FLOAT_MARKER");
const QString kShareKey = QStringLiteral("ST_SHARE_ME");
const QString kSupportKey = QStringLiteral("ST_SUPPORT");
// The fixed request text that sits between the mail body's separator lines.
const QString kSupportRequest = QStringLiteral(
    "Don't hesitate to contact Support if you found a bug, need a new feature or any help.");

}  // namespace

SettingsViewController::SettingsViewController(QWidget *parent) : SettingsPane(parent) {}

SettingsViewController::~SettingsViewController() {
    // If viewDidLoad never ran, the weak pointer is empty and nothing is removed; the same holds
    // if the store has already gone.
    if (const std::shared_ptr<UserDefaults> defaults = observedDefaults_.lock()) {
        defaults->removeObserver(floatMarkerObservation_);
    }
}

void SettingsViewController::setupDefaultValues() {
    setupDefaultValuesForSettingsName(QStringLiteral("Settings"));
}

void SettingsViewController::setupDefaultValuesForSettingsName(const QString &name) {
    // For the name "Settings" this reads <resourcePath>/Settings.bundle/Root.plist.
    setupDefaultValuesForSettingsFile(
        QStringLiteral("%1/%2.bundle/Root.plist").arg(Bundle::main()->resourcePath(), name));
}

void SettingsViewController::setupDefaultValuesForSettingsFile(const QString &path) {
    const std::optional<QVariantList> rows =
        SettingsRowDescription::preferenceSpecifiersOfFile(path);
    // When no specifier list comes back, nothing is registered and synchronize is not called.
    if (!rows) {
        return;
    }
    QVariantMap defaults;
    for (const QVariant &row : *rows) {
        const QVariantMap description = row.toMap();
        const QVariant key = description.value(QStringLiteral("Key"));
        const QVariant value = description.value(QStringLiteral("DefaultValue"));
        // A row counts only when its Key holds a QString and it carries a valid DefaultValue. For
        // example, {Key: "x", DefaultValue: 1} registers x=1, while {Key: 3, DefaultValue: 1} or a
        // row without DefaultValue is skipped.
        if (key.metaType() == QMetaType::fromType<QString>() && value.isValid()) {
            // A later row with the same key replaces an earlier one.
            defaults.insert(key.toString(), value);
        }
    }
    const std::shared_ptr<UserDefaults> standard = UserDefaults::standard();
    // The whole file goes in as one registration, then one synchronize.
    standard->registerDefaults(defaults);
    standard->synchronize();
}

void SettingsViewController::updateDefaultValue(const QVariant &value, const QString &key) {
    // An invalid QVariant or a null key is rejected, but an empty non-null key still gets
    // registered.
    if (!value.isValid() || key.isNull()) {
        return;
    }
    const std::shared_ptr<UserDefaults> standard = UserDefaults::standard();
    standard->registerDefaults({{key, value}});
    standard->synchronize();
}

QString SettingsViewController::supportMailBody() {
    const std::shared_ptr<BRDevice> device = BRDevice::currentDevice();
    // Each absent optional device field becomes an empty string, so the line always keeps five
    // comma-separated slots; the jailbreak flag is written as 1 or 0. Example: model "X" with no
    // OS version gives "X, , ...".
    const QString deviceLine =
        QStringLiteral("%1, %2, %3, %4, %5")
            .arg(device->model().value_or(QString()), device->osVersion().value_or(QString()),
                 device->osLocale().value_or(QString()),
                 QString::number(device->jailbroken() ? 1 : 0),
                 device->countryCode().value_or(QString()));
    // The handle comes from a fresh configuration load on every call.
    const QString twitterLine =
        QStringLiteral("Find me on Twitter: ") + AppConfiguration::load().twitterHandle;
    // Filled piece by piece, so a '%' in a value is taken as it stands.
    return QStringLiteral("\n\n\n\n-----------\n") + kSupportRequest + QStringLiteral("\n---\n") +
           deviceLine + QStringLiteral("\n\n-----------\n") + twitterLine + QStringLiteral("\n\n");
}

void SettingsViewController::viewDidLoad() {
    SettingsPane::viewDidLoad();
    // The pane sends its callbacks to this object, so the configureCell, buttonTapped and
    // mailComposeBody overrides below are what it calls.
    setDelegate(this);
    const std::shared_ptr<UserDefaults> defaults = UserDefaults::standard();
    // Kept weakly, so the destructor can unregister without keeping the store alive.
    observedDefaults_ = defaults;
    floatMarkerObservation_ = defaults->addObserver(
        kFloatMarkerKey,
        [this](const QString &key, const QVariant &oldValue, const QVariant &newValue) {
            // The lambda captures this, and only the destructor's removeObserver keeps it from
            // running after this object is gone.
            observeValueForKeyPath(key, oldValue, newValue);
        });
}

void SettingsViewController::settingsViewControllerDidEnd(SettingsPane *) {}

void SettingsViewController::configureCell(SettingsPane *, SettingsRow *cell,
                                           const SettingsRowDescription &specifier) {
    // Every row gets left-aligned text and a right-aligned detail; only Button and OpenURL rows
    // also get the disclosure indicator.
    cell->textLabel()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cell->detailLabel()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (specifier.type() == SettingsRowDescription::Type::Button ||
        specifier.type() == SettingsRowDescription::Type::OpenURL) {
        cell->setAccessoryType(SettingsRow::Accessory::DisclosureIndicator);
    }
}

void SettingsViewController::buttonTapped(SettingsPane *, const SettingsRowDescription &specifier,
                                          SettingsRow *cell) {
    if (specifier.key() == kShareKey) {
        // The share sheet is anchored at the tapped row's geometry inside the table view; any
        // other button key does nothing.
        AllAppTweak::popShareViewFromRootController(this, nullptr, cell->geometry(), tableView());
    }
}

QString SettingsViewController::mailComposeBody(SettingsPane *,
                                                const SettingsRowDescription &specifier) {
    // Only the support row gets a body; every other mail row gets a null string.
    return specifier.key() == kSupportKey ? supportMailBody() : QString();
}

void SettingsViewController::observeValueForKeyPath(const QString &, const QVariant &,
                                                    const QVariant &) {}
