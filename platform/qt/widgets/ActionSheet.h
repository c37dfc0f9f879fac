#pragma once

#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class ActionSheet;
class QAction;
class QPushButton;
class QTabBar;
class QToolBar;

// Told by an action sheet what became of it. A chosen button comes as clicked, then
// will-dismiss, then did-dismiss once the sheet has left the screen (on a later turn of the
// event loop); a dismissal by code skips clicked. Main thread only.
class ActionSheetDelegate {
public:
    virtual void actionSheetClickedButtonAtIndex(ActionSheet *sheet, qint64 index) = 0;
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet *sheet, qint64 index) = 0;
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet *sheet, qint64 index) = 0;

protected:
    ~ActionSheetDelegate() = default;
};

// A popup of push buttons near a spot on the screen, one per button in the order they were
// added, under a title when it has one. Escape or a click outside the sheet chooses the cancel
// button (index -1 when there is none). The destructive button is red.
//
// The sheet holds its delegate without owning it; the delegate is held for the length of each
// call, so it may let go of the sheet's owner from inside a call. Owners end the sheet with
// dispose(), never with delete, for that reason. Main thread only.
//
// Object names, for tests: the sheet "pivora-action-sheet", its title "action-sheet-title",
// its buttons "action-sheet-button-<index>".
class ActionSheet final : public QWidget {
    Q_OBJECT

public:
    // A null or empty title shows none.
    explicit ActionSheet(const QString &title);
    ~ActionSheet() override;

    void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const QString &title() const { return title_; }

    // Adds a button at the next index, which it returns.
    qint64 addButtonWithTitle(const QString &title);
    qint64 numberOfButtons() const { return static_cast<qint64>(buttons_.size()); }
    // The title of the button at the index; empty when there is none.
    QString buttonTitleAtIndex(qint64 index) const;

    // -1 when there is none. Setting an index that names no button leaves none.
    qint64 cancelButtonIndex() const { return cancelButtonIndex_; }
    void setCancelButtonIndex(qint64 index);
    qint64 destructiveButtonIndex() const { return destructiveButtonIndex_; }
    void setDestructiveButtonIndex(qint64 index);

    // Show the sheet (or move it when it is up). The animated flags are cosmetic. A missing
    // anchor shows it in the middle of the screen.
    void showFromToolbar(QToolBar *toolbar);
    void showFromTabBar(QTabBar *tabBar);
    // Near the first visible widget that shows the action.
    void showFromBarButtonItem(QAction *item, bool animated);
    // Near the rectangle, given in the view's coordinates.
    void showFromRect(const QRectF &rect, QWidget *view, bool animated);
    void showInView(QWidget *view);

    // Takes the sheet off the screen as if the button had been chosen, without a clicked call.
    // Does nothing unless the sheet is up.
    void dismissWithClickedButtonIndex(qint64 index, bool animated);

    // Hides the sheet, forgets the delegate and deletes the sheet: at once, or after the
    // delegate call under way has returned.
    void dispose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Placement { Below, Above, InsideBottom };

    void present(const QRect &anchor, Placement placement);
    void finish(qint64 index, bool clicked);
    void restyleButtons();
    template <typename Call>
    void tellDelegate(Call call);

    QString title_;
    std::weak_ptr<ActionSheetDelegate> delegate_;
    std::vector<QPushButton *> buttons_;
    qint64 cancelButtonIndex_ = -1;
    qint64 destructiveButtonIndex_ = -1;
    // From the choice until did-dismiss has been told; no second choice in between.
    bool dismissing_ = false;
    int delegateCalls_ = 0;
    bool disposed_ = false;
};
