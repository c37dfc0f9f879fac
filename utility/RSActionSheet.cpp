/*
 * Wraps an ActionSheet whose delegate is this object and maps button indices to closures. Buttons
 * are added through the sheet, whose returned index keys the closure. On each of the sheet's three
 * callbacks the closure for the chosen index runs only if buttonHandlerType names that callback.
 * Each show stores a shared pointer to this object in strongSelf and the did-dismiss callback
 * drops it, so objects must come from initWithTitle for shared_from_this to work.
 */
#include "utility/RSActionSheet.h"

RSActionSheet::RSActionSheet(const QString &title) : actionSheet_(new ActionSheet(title)) {}

// Members go in reverse order: the closures, then the sheet through SheetDisposal's dispose()
// rather than delete, then strongSelf.
RSActionSheet::~RSActionSheet() = default;

// The constructor is private, so make_shared cannot reach it; the delegate is set only once the
// object is owned by a shared_ptr.
std::shared_ptr<RSActionSheet> RSActionSheet::initWithTitle(const QString &title) {
    std::shared_ptr<RSActionSheet> sheet(new RSActionSheet(title));
    sheet->actionSheet_->setDelegate(sheet);
    return sheet;
}

std::shared_ptr<RSActionSheet> RSActionSheet::init() {
    return initWithTitle(QString());
}

void RSActionSheet::addButtonWithTitle(const QString &title, Handler handler) {
    const qint64 index = actionSheet_->addButtonWithTitle(title);
    storeHandler(std::move(handler), index);
}

// The closure is keyed by the index the sheet reports after marking it as the cancel button.
void RSActionSheet::addCancelButtonWithTitle(const QString &title, Handler handler) {
    actionSheet_->setCancelButtonIndex(actionSheet_->addButtonWithTitle(title));
    storeHandler(std::move(handler), actionSheet_->cancelButtonIndex());
}

void RSActionSheet::addDestructiveButtonWithTitle(const QString &title, Handler handler) {
    actionSheet_->setDestructiveButtonIndex(actionSheet_->addButtonWithTitle(title));
    storeHandler(std::move(handler), actionSheet_->destructiveButtonIndex());
}

void RSActionSheet::storeHandler(Handler handler, qint64 index) {
    if (!handler) {
        return;
    }
    buttonActions_[index] = std::move(handler);
}

void RSActionSheet::invokeHandlerForButtonAtIndex(qint64 index) {
    const auto found = buttonActions_.find(index);
    if (found == buttonActions_.end()) {
        return;
    }
    // A copy, so that a closure that replaces its own entry or ends this object finishes.
    const Handler handler = found->second;
    handler();
}

void RSActionSheet::setCancelButtonIndex(qint64 index) {
    actionSheet_->setCancelButtonIndex(index);
}

void RSActionSheet::showFromToolbar(QToolBar *toolbar) {
    actionSheet_->showFromToolbar(toolbar);
    holdSelf();
}

void RSActionSheet::showFromTabBar(QTabBar *tabBar) {
    actionSheet_->showFromTabBar(tabBar);
    holdSelf();
}

void RSActionSheet::showFromBarButtonItem(QAction *item, bool animated) {
    actionSheet_->showFromBarButtonItem(item, animated);
    holdSelf();
}

void RSActionSheet::showFromRect(const QRectF &rect, QWidget *view, bool animated) {
    actionSheet_->showFromRect(rect, view, animated);
    holdSelf();
}

void RSActionSheet::showInView(QWidget *view) {
    actionSheet_->showInView(view);
    holdSelf();
}

void RSActionSheet::dismissSheetAnimated(bool animated) {
    actionSheet_->dismissWithClickedButtonIndex(actionSheet_->cancelButtonIndex(), animated);
}

bool RSActionSheet::isVisible() const {
    return actionSheet_->isVisible();
}

// The handler type is read at each callback, so changing it while the sheet is shown applies from
// the next callback on.
void RSActionSheet::actionSheetClickedButtonAtIndex(ActionSheet * /*sheet*/, qint64 index) {
    if (buttonHandlerType_ == RSActionSheetHandlerTypeOnClick) {
        invokeHandlerForButtonAtIndex(index);
    }
}

void RSActionSheet::actionSheetWillDismissWithButtonIndex(ActionSheet * /*sheet*/, qint64 index) {
    if (buttonHandlerType_ == RSActionSheetHandlerTypeWillDismiss) {
        invokeHandlerForButtonAtIndex(index);
    }
}

void RSActionSheet::actionSheetDidDismissWithButtonIndex(ActionSheet * /*sheet*/, qint64 index) {
    if (buttonHandlerType_ == RSActionSheetHandlerTypeDidDismiss) {
        invokeHandlerForButtonAtIndex(index);
    }
    // Moved out so that this object, should this be its last reference, ends only after the
    // statement, and nothing here touches it afterwards.
    std::shared_ptr<RSActionSheet> self = std::move(strongSelf_);
}
