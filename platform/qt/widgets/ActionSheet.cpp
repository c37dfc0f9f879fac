/*
 * Shows a frameless popup of push buttons placed next to an anchor (toolbar, tab bar, action, rect
 * or view) and reports the chosen button to a weakly held delegate. A button click,
 * dismissWithClickedButtonIndex, Escape, an outside click and a close all lead into finish().
 * finish() sends clicked for user choices, then will-dismiss, hides the sheet and queues
 * did-dismiss. dismissing_ blocks re-entry and new presentations until did-dismiss runs.
 * tellDelegate counts the calls in progress, so dispose() can defer deletion while a callback is
 * running.
 */
#include "platform/qt/widgets/ActionSheet.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Maps the widget's own rectangle to global screen coordinates, the space present() works in.
QRect globalRect(const QWidget *widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The widget that shows the action on screen: a tool button or any other visible widget it
// was added to, menus aside (their entries come and go with the menu).
QWidget *widgetShowing(QAction *item) {
    for (QObject *object : item->associatedObjects()) {
        auto *widget = qobject_cast<QWidget *>(object);
        if (widget == nullptr || !widget->isVisible() || qobject_cast<QMenu *>(widget)) {
            continue;
        }
        if (auto *toolbar = qobject_cast<QToolBar *>(widget)) {
            // For a toolbar, the action's own tool button gives a tighter anchor than the whole
            // toolbar.
            widget = toolbar->widgetForAction(item);
            if (widget == nullptr || !widget->isVisible()) {
                continue;
            }
        }
        return widget;
    }
    return nullptr;
}

}  // namespace

ActionSheet::ActionSheet(const QString &title)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), title_(title) {
    setObjectName(QStringLiteral("pivora-action-sheet"));
    setMinimumWidth(280);
    setMaximumWidth(480);
    auto *layout = new QVBoxLayout(this);
    if (!title_.isEmpty()) {
        auto *label = new QLabel(title_, this);
        label->setObjectName(QStringLiteral("action-sheet-title"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        // The title takes the disabled text colour to set it apart from the buttons.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         palette.color(QPalette::Disabled, QPalette::WindowText));
        label->setPalette(palette);
        layout->addWidget(label);
    }
}

ActionSheet::~ActionSheet() = default;

qint64 ActionSheet::addButtonWithTitle(const QString &title) {
    // Indexes are positions in buttons_, with the first button at 0; each click handler captures
    // its own index.
    const qint64 index = numberOfButtons();
    auto *button = new QPushButton(title, this);
    button->setObjectName(QStringLiteral("action-sheet-button-%1").arg(index));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, index] { finish(index, true); });
    layout()->addWidget(button);
    buttons_.push_back(button);
    return index;
}

QString ActionSheet::buttonTitleAtIndex(qint64 index) const {
    if (index < 0 || index >= numberOfButtons()) {
        return {};
    }
    return buttons_[static_cast<size_t>(index)]->text();
}

void ActionSheet::setCancelButtonIndex(qint64 index) {
    // An out-of-range index clears the role (-1) instead of being stored.
    cancelButtonIndex_ = (index >= 0 && index < numberOfButtons()) ? index : -1;
    restyleButtons();
}

void ActionSheet::setDestructiveButtonIndex(qint64 index) {
    destructiveButtonIndex_ = (index >= 0 && index < numberOfButtons()) ? index : -1;
    restyleButtons();
}

void ActionSheet::restyleButtons() {
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const auto index = static_cast<qint64>(i);
        QPushButton *button = buttons_[i];
        QFont font = button->font();
        font.setBold(index == cancelButtonIndex_);
        button->setFont(font);
        button->setStyleSheet(index == destructiveButtonIndex_ ? QStringLiteral("color: #d0021b;")
                                                               : QString());
    }
}

void ActionSheet::showFromToolbar(QToolBar *toolbar) {
    if (toolbar == nullptr) {
        present(QRect(), Placement::Above);
        return;
    }
    present(globalRect(toolbar), Placement::Above);
}

void ActionSheet::showFromTabBar(QTabBar *tabBar) {
    if (tabBar == nullptr) {
        present(QRect(), Placement::Above);
        return;
    }
    present(globalRect(tabBar), Placement::Above);
}

// Anchors to the first visible non-menu widget that shows the action; with none, the sheet is
// centred.
void ActionSheet::showFromBarButtonItem(QAction *item, bool /*animated*/) {
    QWidget *widget = item != nullptr ? widgetShowing(item) : nullptr;
    present(widget != nullptr ? globalRect(widget) : QRect(), Placement::Below);
}

void ActionSheet::showFromRect(const QRectF &rect, QWidget *view, bool /*animated*/) {
    if (view == nullptr) {
        present(QRect(), Placement::Below);
        return;
    }
    const QRect local = rect.toAlignedRect();
    present(QRect(view->mapToGlobal(local.topLeft()), local.size()), Placement::Below);
}

void ActionSheet::showInView(QWidget *view) {
    if (view == nullptr) {
        present(QRect(), Placement::InsideBottom);
        return;
    }
    present(globalRect(view), Placement::InsideBottom);
}

// An empty anchor stands for no anchor: the sheet goes to the middle of the screen.
void ActionSheet::present(const QRect &anchor, Placement placement) {
    // A sheet that is still dismissing ignores new presentations until its did-dismiss has run.
    if (dismissing_) {
        return;
    }
    adjustSize();
    const QSize size = this->size();
    const QPoint probe = anchor.isNull() ? QPoint() : anchor.center();
    // Uses the screen under the anchor's centre, else the primary screen; with no screen at all
    // the area is just the sheet's own size.
    QScreen *screen = anchor.isNull() ? nullptr : QGuiApplication::screenAt(probe);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(), size);

    QPoint position;
    if (anchor.isNull()) {
        position = area.center() - QPoint(size.width() / 2, size.height() / 2);
    } else {
        // Anchor at (100,500), 200x40, with a 300x200 sheet: the centre x is 199, so x = 49, below
        // = 540 and above = 300; Below picks 540 when 540+200 fits within the area's bottom edge,
        // else 300.
        const int x = anchor.center().x() - size.width() / 2;
        const int below = anchor.bottom() + 1;
        const int above = anchor.top() - size.height();
        switch (placement) {
            case Placement::Below:
                position = {x, below + size.height() <= area.bottom() + 1 ? below : above};
                break;
            case Placement::Above:
                position = {x, above >= area.top() ? above : below};
                break;
            case Placement::InsideBottom:
                // InsideBottom aligns the sheet's bottom with the anchor's bottom, inside the
                // view.
                position = {x, anchor.bottom() + 1 - size.height()};
                break;
        }
    }
    // Kept on the screen; a sheet larger than the screen keeps its top left corner on it.
    position.setX(std::max(area.left(), std::min(position.x(), area.right() + 1 - size.width())));
    position.setY(std::max(area.top(), std::min(position.y(), area.bottom() + 1 - size.height())));
    move(position);
    show();
}

void ActionSheet::dismissWithClickedButtonIndex(qint64 index, bool /*animated*/) {
    if (!isVisible()) {
        return;
    }
    // A programmatic dismissal skips the clicked callback but still sends will-dismiss and
    // did-dismiss.
    finish(index, false);
}

void ActionSheet::closeEvent(QCloseEvent *event) {
    // Escape, a click outside or the window system: the cancel button's way out.
    if (!dismissing_ && isVisible()) {
        finish(cancelButtonIndex_, true);
    }
    event->accept();
}

void ActionSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // close() rather than finish(), so Escape takes the same path as an outside click, through
        // closeEvent.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ActionSheet::finish(qint64 index, bool clicked) {
    if (dismissing_) {
        return;
    }
    // Set before any callback, so a delegate that closes, dismisses or re-presents the sheet from
    // a callback is ignored.
    dismissing_ = true;
    if (clicked) {
        tellDelegate([&](ActionSheetDelegate &delegate) {
            delegate.actionSheetClickedButtonAtIndex(this, index);
        });
    }
    tellDelegate([&](ActionSheetDelegate &delegate) {
        delegate.actionSheetWillDismissWithButtonIndex(this, index);
    });
    // hide() does not go through closeEvent, so the cancel path does not run a second time.
    hide();
    // Did-dismiss follows once the hide has been handled, as the sheet's last word for this
    // showing; a disposed sheet is deleted before it comes and says nothing.
    QTimer::singleShot(0, this, [this, index] {
        // Cleared before did-dismiss, so the delegate may present the sheet again from that
        // callback.
        dismissing_ = false;
        tellDelegate([&](ActionSheetDelegate &delegate) {
            delegate.actionSheetDidDismissWithButtonIndex(this, index);
        });
    });
}

template <typename Call>
void ActionSheet::tellDelegate(Call call) {
    // Locking keeps the delegate alive for the call; an expired or unset delegate is skipped.
    std::shared_ptr<ActionSheetDelegate> delegate = delegate_.lock();
    if (!delegate) {
        return;
    }
    ++delegateCalls_;
    call(*delegate);
    // This may be the delegate's last owner, whose end disposes of this sheet: the count makes
    // that deletion wait until this call is over.
    delegate.reset();
    --delegateCalls_;
}

void ActionSheet::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    // With the delegate dropped first, any later tellDelegate finds no delegate and says nothing.
    delegate_.reset();
    hide();
    // During a delegate call the call stack still uses this object, so deletion waits for the
    // event loop.
    if (delegateCalls_ > 0) {
        deleteLater();
    } else {
        delete this;
    }
}
