#pragma once

#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/qt/widgets/ActionSheet.h"

class QAction;
class QTabBar;
class QToolBar;
class QWidget;

// When the chosen button's closure runs. Any other value runs none.
enum RSActionSheetHandlerType : std::uint64_t {
    RSActionSheetHandlerTypeOnClick = 0,
    RSActionSheetHandlerTypeWillDismiss = 1,
    RSActionSheetHandlerTypeDidDismiss = 2,
};

// An action sheet whose buttons each carry a closure. Build it, add the buttons, show it once
// and let go: from the show until the sheet has been dismissed the object holds itself
// (strongSelf), then it goes with its sheet and its closures. A sheet shown and never dismissed
// stays alive.
//
// Button indices are the sheet's own: from 0 in the order the buttons were added.
// Main thread only.
class RSActionSheet final : public ActionSheetDelegate,
                            public std::enable_shared_from_this<RSActionSheet> {
public:
    using Handler = std::function<void()>;

    // A null title shows none.
    static std::shared_ptr<RSActionSheet> initWithTitle(const QString &title);
    static std::shared_ptr<RSActionSheet> init();
    ~RSActionSheet();
    RSActionSheet(const RSActionSheet &) = delete;
    RSActionSheet &operator=(const RSActionSheet &) = delete;

    RSActionSheetHandlerType buttonHandlerType() const { return buttonHandlerType_; }
    void setButtonHandlerType(RSActionSheetHandlerType type) { buttonHandlerType_ = type; }
    const std::shared_ptr<RSActionSheet> &strongSelf() const { return strongSelf_; }
    void setStrongSelf(std::shared_ptr<RSActionSheet> value) { strongSelf_ = std::move(value); }
    // The sheet on screen, owned by this object.
    ActionSheet *actionSheet() const { return actionSheet_.get(); }
    // Button index to the closure its choice runs.
    const std::map<qint64, Handler> &buttonActions() const { return buttonActions_; }

    // Each adds one button at the next index; a null handler stores nothing. A second cancel
    // (destructive) button takes the mark from the first, whose closure stays.
    void addButtonWithTitle(const QString &title, Handler handler);
    void addCancelButtonWithTitle(const QString &title, Handler handler);
    void addDestructiveButtonWithTitle(const QString &title, Handler handler);

    // Stores the handler under the index, replacing an earlier one; a null handler keeps it.
    void storeHandler(Handler handler, qint64 index);
    // Runs the closure stored under the index, if any.
    void invokeHandlerForButtonAtIndex(qint64 index);
    // Marks another button as the cancel button; the closures stay where they are.
    void setCancelButtonIndex(qint64 index);

    // Show the sheet and keep this object alive until it has been dismissed.
    void showFromToolbar(QToolBar *toolbar);
    void showFromTabBar(QTabBar *tabBar);
    void showFromBarButtonItem(QAction *item, bool animated);
    void showFromRect(const QRectF &rect, QWidget *view, bool animated);
    void showInView(QWidget *view);

    // Dismisses the sheet as if its cancel button (-1 when none) had been chosen.
    void dismissSheetAnimated(bool animated);
    bool isVisible() const;

    void actionSheetClickedButtonAtIndex(ActionSheet *sheet, qint64 index) override;
    void actionSheetWillDismissWithButtonIndex(ActionSheet *sheet, qint64 index) override;
    // Runs the did-dismiss closure, then lets go of strongSelf as its last step.
    void actionSheetDidDismissWithButtonIndex(ActionSheet *sheet, qint64 index) override;

private:
    explicit RSActionSheet(const QString &title);
    void holdSelf() { strongSelf_ = shared_from_this(); }

    struct SheetDisposal {
        void operator()(ActionSheet *sheet) const { sheet->dispose(); }
    };

    RSActionSheetHandlerType buttonHandlerType_ = RSActionSheetHandlerTypeOnClick;
    std::shared_ptr<RSActionSheet> strongSelf_;
    std::unique_ptr<ActionSheet, SheetDisposal> actionSheet_;
    std::map<qint64, Handler> buttonActions_;
};
