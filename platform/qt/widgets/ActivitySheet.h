#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <QUrl>

class QAction;

// A share sheet for a text and an address, with the desktop's ways to pass them on: copy to
// the clipboard, or send by mail through a "mailto:" link. The address of a local file is
// shared as that file: the sheet also shows it in the file manager, copies it as a URI list
// and mails its name and address. Shown either as a popover next to a
// spot on the screen or as a sheet modal to its parent's window. The parent owns it until it
// closes; it then deletes itself. Main thread only.
//
// Object names, for tests: the sheet "pivora-activity-sheet", its buttons "activity-copy",
// "activity-mail", "activity-show" (a file only) and "activity-cancel".
class ActivitySheet final : public QDialog {
    Q_OBJECT

public:
    ActivitySheet(QString text, QUrl url, QWidget *parent);
    ~ActivitySheet() override;

    // The text followed by the address (when there is one): what is copied and mailed.
    QString sharedText() const;
    bool isPopover() const { return popover_; }

    // A popover next to the widget that shows the item when there is one, else next to the
    // rectangle (in the view's coordinates), else in the middle of the screen.
    void presentPopover(QAction *barButtonItem, const QRect &rect, QWidget *view);
    // Modal to the parent's window.
    void presentModal();

    // The ways out; each closes the sheet.
    void copyToClipboard();
    void sendByMail();
    // A file only: shows it in the file manager.
    void showInFileManager();

    // Asks the file manager (org.freedesktop.FileManager1 "ShowItems") to show the file, else
    // opens its folder.
    static void showItemInFileManager(const QString &path);

private:
    QString text_;
    QUrl url_;
    bool popover_ = false;
};
