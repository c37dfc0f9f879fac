/*
 * Builds a settings row as a horizontal strip of text label, detail label, optional control and
 * accessory label, and turns a left-button release inside the row into tapped(). The accessory and
 * the control can be changed after construction.
 */
#include "platform/qt/settings/SettingsRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

SettingsRow::SettingsRow(SettingsRowDescription specifier, QWidget *parent)
    : QFrame(parent),
      specifier_(std::move(specifier)),
      textLabel_(new QLabel(specifier_.title())),
      detailLabel_(new QLabel),
      accessoryLabel_(new QLabel) {
    const QString key = specifier_.key();
    setObjectName(key.isEmpty() ? QStringLiteral("settings-row")
                                : QStringLiteral("settings-row-") + key);
    setFrameShape(QFrame::NoFrame);
    setMinimumHeight(44);
    setCursor(Qt::PointingHandCursor);
    textLabel_->setObjectName(QStringLiteral("settings-row-text"));
    detailLabel_->setObjectName(QStringLiteral("settings-row-detail"));
    accessoryLabel_->setObjectName(QStringLiteral("settings-row-accessory"));
    accessoryLabel_->setFixedWidth(16);
    detailLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Disabled so the detail text takes the palette's disabled colour.
    detailLabel_->setEnabled(false);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 12, 6);
    layout->addWidget(textLabel_, 1);
    layout->addWidget(detailLabel_, 1);
    layout->addWidget(accessoryLabel_);
}

SettingsRow::~SettingsRow() = default;

void SettingsRow::setAccessoryType(Accessory accessory) {
    accessory_ = accessory;
    switch (accessory) {
        case Accessory::None:
            accessoryLabel_->clear();
            break;
        case Accessory::DisclosureIndicator:
            accessoryLabel_->setText(QStringLiteral("\u203A"));
            break;
        case Accessory::Checkmark:
            accessoryLabel_->setText(QStringLiteral("\u2713"));
            break;
    }
}

void SettingsRow::setControl(QWidget *control) {
    // The row owns its control, so the earlier one is deleted; passing nullptr just removes it.
    delete control_;
    control_ = control;
    if (control_ != nullptr) {
        // Relies on the layout being the QHBoxLayout made in the constructor.
        auto *row = static_cast<QHBoxLayout *>(layout());
        row->insertWidget(row->indexOf(accessoryLabel_), control_);
    }
}

void SettingsRow::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    // The position is checked so that pressing on the row and dragging off it before releasing is
    // not a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
    }
}
