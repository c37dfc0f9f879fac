/*
 * Lays out one list row: a fixed-size thumbnail beside a bold title over a grey hint line. Direct
 * children can carry integer tags stored as a dynamic property, so a reused cell can find the
 * banner it added earlier through viewWithTag. The cell ignores mouse events, which lets clicks
 * reach the list underneath.
 */
#include "app/application/RecordingsCell.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QVariant>

namespace {

constexpr char kTagProperty[] = "pivoraViewTag";

}  // namespace

RecordingsCell::RecordingsCell(QWidget *parent)
    : QWidget(parent),
      thumbnailView_(new QLabel(this)),
      titleLabel_(new QLabel(this)),
      hintLabel_(new QLabel(this)) {
    // The attribute also covers the children, so clicks on the labels reach the list view under
    // the cell.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    thumbnailView_->setObjectName(QStringLiteral("recording-thumbnail"));
    titleLabel_->setObjectName(QStringLiteral("recording-title"));
    hintLabel_->setObjectName(QStringLiteral("recording-hint"));
    thumbnailView_->setFixedSize(kThumbnailSide, kThumbnailSide);
    thumbnailView_->setAlignment(Qt::AlignCenter);
    // The label does not stretch its pixmap; callers scale the image to the label's size before
    // setting it.
    thumbnailView_->setScaledContents(false);
    QFont titleFont = titleLabel_->font();
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    // Plain text, so a file name that contains markup characters is shown literally.
    titleLabel_->setTextFormat(Qt::PlainText);
    hintLabel_->setTextFormat(Qt::PlainText);
    QPalette hintPalette = hintLabel_->palette();
    hintPalette.setColor(QPalette::WindowText, QColor(0x9a, 0x9a, 0xa2));
    hintLabel_->setPalette(hintPalette);

    auto *texts = new QVBoxLayout;
    texts->addStretch();
    texts->addWidget(titleLabel_);
    texts->addWidget(hintLabel_);
    texts->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(thumbnailView_);
    layout->addLayout(texts, 1);
}

QWidget *RecordingsCell::viewWithTag(int tag) const {
    // Only direct children are searched, in creation order, and the first match wins. A child
    // without the property reads as 0, so tag 0 matches every untagged child, such as the
    // thumbnail label.
    for (QObject *child : children()) {
        auto *view = qobject_cast<QWidget *>(child);
        if (view && view->property(kTagProperty).toInt() == tag) {
            return view;
        }
    }
    return nullptr;
}

void RecordingsCell::setViewTag(QWidget *view, int tag) {
    // A null view is ignored.
    if (view) {
        view->setProperty(kTagProperty, tag);
    }
}
