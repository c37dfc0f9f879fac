/*
 * Reads a settings property list into row descriptions and answers typed questions about one row's
 * dictionary. preferenceSpecifiersOfFile checks size and structure, and rowDescriptionsOfFile
 * wraps each dictionary it returns. A row's type is fixed from its "Type" entry when it is
 * constructed. Value matching for toggles and lists goes through sameValue, so numbers of
 * different types still match.
 */
#include "platform/qt/settings/SettingsRowDescription.h"

#include <QFile>

#include "platform/qt/core/PropertyList.h"

namespace {

// Files over 4 MiB are rejected before parsing, and the read is capped at the same size.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

SettingsRowDescription::Type typeOf(const QString &name) {
    using Type = SettingsRowDescription::Type;
    // Built once on the first call; a missing or unlisted Type name yields Unknown.
    static const QMap<QString, Type> types = {
        {QStringLiteral("PSGroupSpecifier"), Type::Group},
        {QStringLiteral("PSMultiValueSpecifier"), Type::MultiValue},
        {QStringLiteral("PSToggleSwitchSpecifier"), Type::ToggleSwitch},
        {QStringLiteral("PSTitleValueSpecifier"), Type::TitleValue},
        {QStringLiteral("PSTextFieldSpecifier"), Type::TextField},
        {QStringLiteral("PSChildPaneSpecifier"), Type::ChildPane},
        {QStringLiteral("PSButtonSpecifier"), Type::Button},
        {QStringLiteral("PSMailComposeSpecifier"), Type::MailCompose},
        {QStringLiteral("PSOpenURLSpecifier"), Type::OpenURL},
    };
    return types.value(name, Type::Unknown);
}

bool isNumber(const QVariant &value) {
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return true;
        default:
            return false;
    }
}

// Numbers compare as doubles, so the int 1 equals the double 1.0; anything else must have the same
// type and compare equal, so the string "1" never matches the integer 1.
bool sameValue(const QVariant &a, const QVariant &b) {
    if (isNumber(a) && isNumber(b)) {
        return a.toDouble() == b.toDouble();
    }
    return a.metaType() == b.metaType() && a == b;
}

}  // namespace

SettingsRowDescription::SettingsRowDescription(QVariantMap description)
    : description_(std::move(description)),
      type_(typeOf(description_.value(QStringLiteral("Type")).toString())) {}

std::optional<QVariantList> SettingsRowDescription::preferenceSpecifiersOfFile(
    const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) {
        return std::nullopt;
    }
    const QVariant root = PropertyList::read(file.read(kMaxFileSize));
    // The root must be a dictionary and its PreferenceSpecifiers an array; an empty array still
    // succeeds and yields an empty list.
    if (root.metaType() != QMetaType::fromType<QVariantMap>()) {
        return std::nullopt;
    }
    const QVariant specifiers = root.toMap().value(QStringLiteral("PreferenceSpecifiers"));
    if (specifiers.metaType() != QMetaType::fromType<QVariantList>()) {
        return std::nullopt;
    }
    QVariantList rows;
    for (const QVariant &row : specifiers.toList()) {
        if (row.metaType() == QMetaType::fromType<QVariantMap>()) {
            rows.append(row);
        }
    }
    return rows;
}

std::optional<QList<SettingsRowDescription>> SettingsRowDescription::rowDescriptionsOfFile(
    const QString &path) {
    const std::optional<QVariantList> rows = preferenceSpecifiersOfFile(path);
    if (!rows) {
        return std::nullopt;
    }
    QList<SettingsRowDescription> specifiers;
    for (const QVariant &row : *rows) {
        // Every entry is already a dictionary, because preferenceSpecifiersOfFile left the others
        // out.
        specifiers.append(SettingsRowDescription(row.toMap()));
    }
    return specifiers;
}

QStringList SettingsRowDescription::titles() const {
    QStringList titles;
    for (const QVariant &title : description_.value(QStringLiteral("Titles")).toList()) {
        titles << title.toString();
    }
    return titles;
}

QStringList SettingsRowDescription::mailRecipients() const {
    QStringList recipients;
    for (const QVariant &recipient :
         description_.value(QStringLiteral("MailRecipients")).toList()) {
        recipients << recipient.toString();
    }
    return recipients;
}

QVariant SettingsRowDescription::toggleValue(bool on) const {
    const QVariant value =
        description_.value(on ? QStringLiteral("TrueValue") : QStringLiteral("FalseValue"));
    // An absent entry falls back to the plain boolean, so toggleValue(false) without FalseValue
    // gives false.
    return value.isValid() ? value : QVariant(on);
}

bool SettingsRowDescription::toggleIsOn(const QVariant &value) const {
    // Only TrueValue decides: with it, the toggle is on exactly when the value matches it, so any
    // other value, FalseValue included, reads as off; without it the value's own boolean
    // conversion is used.
    if (description_.contains(QStringLiteral("TrueValue"))) {
        return sameValue(value, toggleValue(true));
    }
    return value.toBool();
}

int SettingsRowDescription::indexOfValue(const QVariant &value) const {
    const QVariantList list = values();
    for (int i = 0; i < list.size(); ++i) {
        if (sameValue(list[i], value)) {
            return i;
        }
    }
    return -1;
}

QString SettingsRowDescription::titleForValue(const QVariant &value) const {
    const int index = indexOfValue(value);
    const QStringList names = titles();
    // Values and Titles match by position: Values [1, 2] with Titles ["One"] and the value 2.0
    // give index 1, past the titles, so the text "2" is shown.
    if (index >= 0 && index < names.size()) {
        return names[index];
    }
    return value.toString();
}
