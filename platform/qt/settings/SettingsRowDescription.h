#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// One row description of a settings file: a property list whose "PreferenceSpecifiers" entry is
// an array of dictionaries, each with a "Type" and, by type, these entries:
//
//   PSGroupSpecifier         Title, FooterText: starts a group of rows
//   PSMultiValueSpecifier    Title, Key, DefaultValue, Values, Titles: one value of a list
//   PSToggleSwitchSpecifier  Title, Key, DefaultValue, TrueValue, FalseValue (booleans when
//                            these are absent)
//   PSTitleValueSpecifier    Title, Key, DefaultValue, Values, Titles: shows the value
//   PSTextFieldSpecifier     Title, Key, DefaultValue, IsSecure
//   PSChildPaneSpecifier     Title, File: a pane of its own from "<File>.plist" beside the file
//   PSButtonSpecifier        Title, Key: tells the delegate when tapped
//   PSMailComposeSpecifier   Title, Key, MailRecipients, MailSubject: opens a "mailto:" link
//                            whose body the delegate gives (no recipients: the configured
//                            support address)
//   PSOpenURLSpecifier       Title, Key, URL: opens the address
//
// Immutable; any thread.
class SettingsRowDescription {
public:
    enum class Type {
        Group,
        MultiValue,
        ToggleSwitch,
        TitleValue,
        TextField,
        ChildPane,
        Button,
        MailCompose,
        OpenURL,
        Unknown
    };

    explicit SettingsRowDescription(QVariantMap description);

    // The "PreferenceSpecifiers" array of the settings file at the path; none when the file is
    // missing or unreadable, is not a dictionary or its entry is not an array. Entries that are
    // not dictionaries are left out.
    static std::optional<QVariantList> preferenceSpecifiersOfFile(const QString &path);
    // The rows of the file, in order (none as above).
    static std::optional<QList<SettingsRowDescription>> rowDescriptionsOfFile(const QString &path);

    Type type() const { return type_; }
    const QVariantMap &description() const { return description_; }
    QString key() const { return text("Key"); }
    QString title() const { return text("Title"); }
    QString footerText() const { return text("FooterText"); }
    QVariant defaultValue() const { return description_.value(QStringLiteral("DefaultValue")); }
    QVariantList values() const { return description_.value(QStringLiteral("Values")).toList(); }
    QStringList titles() const;
    QString file() const { return text("File"); }
    QString url() const { return text("URL"); }
    bool isSecure() const { return description_.value(QStringLiteral("IsSecure")).toBool(); }
    QStringList mailRecipients() const;
    QString mailSubject() const { return text("MailSubject"); }

    // A toggle's stored value for on and off: TrueValue and FalseValue, else true and false.
    QVariant toggleValue(bool on) const;
    // Whether a toggle reads as on for the value (stored or default).
    bool toggleIsOn(const QVariant &value) const;
    // The position of the value in Values; -1 when it is not there. Numbers compare by value,
    // so the integer 1 matches the real 1.0.
    int indexOfValue(const QVariant &value) const;
    // The title that a multi-value or title-value row shows for the value: its title in Titles,
    // else the value as text.
    QString titleForValue(const QVariant &value) const;

private:
    QString text(const char *entry) const {
        return description_.value(QLatin1String(entry)).toString();
    }

    QVariantMap description_;
    Type type_;
};
