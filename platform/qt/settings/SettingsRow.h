#pragma once

#include <QFrame>

#include "platform/qt/settings/SettingsRowDescription.h"

class QLabel;

// One row of a settings pane: a text label on the left, a detail label, an optional control (a
// switch or a text field) and an accessory mark on the right. A click on the row outside its
// control emits tapped(). The pane sets the row up; its delegate may restyle it afterwards.
// Main thread only.
//
// Object names, for tests: "settings-row-<key>" (or "settings-row" without a key), its labels
// "settings-row-text" and "settings-row-detail", its accessory "settings-row-accessory".
class SettingsRow final : public QFrame {
    Q_OBJECT

public:
    enum class Accessory { None, DisclosureIndicator, Checkmark };

    explicit SettingsRow(SettingsRowDescription specifier, QWidget *parent = nullptr);
    ~SettingsRow() override;

    const SettingsRowDescription &specifier() const { return specifier_; }
    QLabel *textLabel() const { return textLabel_; }
    QLabel *detailLabel() const { return detailLabel_; }

    Accessory accessoryType() const { return accessory_; }
    void setAccessoryType(Accessory accessory);

    // Puts the control before the accessory; the row owns it. Replaces an earlier one.
    void setControl(QWidget *control);
    QWidget *control() const { return control_; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SettingsRowDescription specifier_;
    QLabel *textLabel_;
    QLabel *detailLabel_;
    QLabel *accessoryLabel_;
    QWidget *control_ = nullptr;
    Accessory accessory_ = Accessory::None;
};
