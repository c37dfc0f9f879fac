/*
 * Builds a share dialog whose preview and buttons are laid out once in the constructor, with each
 * button wired to one exit: copy, mail, show in folder, or reject. Each exit ends in accept() or
 * reject(), and the delete-on-close attribute makes the dialog delete itself then. The text that
 * is shown, copied and mailed all comes from sharedText(). presentPopover() turns the dialog into
 * a Qt::Popup placed beside an anchor, while presentModal() opens it window-modal. Showing a file
 * goes over the session D-Bus and falls back to opening its folder.
 */
#include "platform/qt/widgets/ActivitySheet.h"

#include <QAction>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/qt/core/MailtoLink.h"

namespace {

// autoDefault is off so that QDialog does not make a focused button the default one that Enter
// presses. The button gets its parent when the layout is installed on a widget.
QPushButton *addButton(QBoxLayout *layout, const QString &title, const char *name) {
    auto *button = new QPushButton(title);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    layout->addWidget(button);
    return button;
}

// Menus and other non-widget objects that carry the action are skipped. The result is null for a
// null action, or when nothing that shows the action is visible, which lets presentPopover() fall
// back to the rectangle.
QWidget *visibleWidgetOf(QAction *item) {
    if (item == nullptr) {
        return nullptr;
    }
    for (QObject *object : item->associatedObjects()) {
        auto *widget = qobject_cast<QWidget *>(object);
        if (widget != nullptr && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

// The buttons go left to right: show in folder (only for a local file URL), then copy, mail and
// cancel, with cancel mapped to reject(). The preview can be selected with the mouse but not
// edited.
ActivitySheet::ActivitySheet(QString text, QUrl url, QWidget *parent)
    : QDialog(parent), text_(std::move(text)), url_(std::move(url)) {
    setObjectName(QStringLiteral("pivora-activity-sheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Share"));

    auto *layout = new QVBoxLayout(this);
    auto *preview = new QLabel(sharedText());
    preview->setObjectName(QStringLiteral("activity-preview"));
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(preview);
    auto *buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    if (url_.isLocalFile()) {
        connect(addButton(buttons, QStringLiteral("Show in Folder"), "activity-show"),
                &QPushButton::clicked, this, &ActivitySheet::showInFileManager);
    }
    connect(addButton(buttons, QStringLiteral("Copy to Clipboard"), "activity-copy"),
            &QPushButton::clicked, this, &ActivitySheet::copyToClipboard);
    connect(addButton(buttons, QStringLiteral("Send by Mail"), "activity-mail"),
            &QPushButton::clicked, this, &ActivitySheet::sendByMail);
    connect(addButton(buttons, QStringLiteral("Cancel"), "activity-cancel"), &QPushButton::clicked,
            this, &QDialog::reject);
}

ActivitySheet::~ActivitySheet() = default;

// No separator is inserted: the text "Hi" with an address whose path holds a space gives "Hi"
// followed at once by the address, with the space written as %20. An empty URL gives the text
// alone.
QString ActivitySheet::sharedText() const {
    return url_.isEmpty() ? text_ : text_ + url_.toString(QUrl::FullyEncoded);
}

void ActivitySheet::presentPopover(QAction *barButtonItem, const QRect &rect, QWidget *view) {
    popover_ = true;
    // setWindowFlags() hides the widget, so it has to come before show(). Qt closes a popup on a
    // click outside it.
    setWindowFlags(Qt::Popup);
    adjustSize();
    QRect anchor;
    if (QWidget *shown = visibleWidgetOf(barButtonItem)) {
        anchor = QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size());
    } else if (view != nullptr) {
        anchor = QRect(view->mapToGlobal(rect.topLeft()), rect.size());
    }
    // Without an anchor, or when no screen holds its centre, the primary screen is used. Without
    // any screen, the area is the dialog's own rectangle at the origin.
    QScreen *screen = anchor.isNull() ? nullptr : QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(), size());
    // Under the anchor, centred on it; over it when there is no room below; kept on screen.
    QRect frame(QPoint(), size());
    frame.moveCenter(anchor.isNull() ? area.center() : anchor.center());
    if (!anchor.isNull()) {
        // Example: anchor rows 700 to 719, area bottom 767, frame height 100. moveTop(720) puts
        // the bottom at 819, which is past 767, so the frame moves up to end at 699 and starts at
        // 600.
        frame.moveTop(anchor.bottom() + 1);
        if (frame.bottom() > area.bottom()) {
            frame.moveBottom(anchor.top() - 1);
        }
    }
    // The max() keeps the upper bound at or above the lower one when the frame is larger than the
    // area. That meets std::clamp's precondition and pins such a frame to the left or top edge.
    frame.moveLeft(std::clamp(frame.left(), area.left(),
                              std::max(area.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::clamp(frame.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - frame.height())));
    move(frame.topLeft());
    show();
}

void ActivitySheet::presentModal() {
    popover_ = false;
    setWindowModality(Qt::WindowModal);
    // open() returns at once, with no local event loop as exec() would run. WindowModal blocks
    // only the parent's window.
    open();
}

void ActivitySheet::copyToClipboard() {
    // The clipboard takes ownership of the QMimeData. The local path goes in as plain text for
    // targets that do not read URI lists.
    if (url_.isLocalFile()) {
        // File managers paste a URI list as the file itself.
        auto *mime = new QMimeData;
        mime->setUrls({url_});
        mime->setText(url_.toLocalFile());
        QGuiApplication::clipboard()->setMimeData(mime);
    } else {
        QGuiApplication::clipboard()->setText(sharedText());
    }
    accept();
}

void ActivitySheet::sendByMail() {
    // The recipient list is empty. For a file, the subject is its name and the body still carries
    // the text and its encoded address.
    const QString subject = url_.isLocalFile() ? url_.fileName() : QString();
    QDesktopServices::openUrl(MailtoLink::make({}, subject, sharedText()));
    accept();
}

void ActivitySheet::showInFileManager() {
    // The button exists only for local files, but the method is public, so the check is repeated
    // here. The dialog closes either way.
    if (url_.isLocalFile()) {
        showItemInFileManager(url_.toLocalFile());
    }
    accept();
}

// ShowItems takes a list of URIs and a startup id, which is sent empty here. The call is
// asynchronous, so the dialog can close at once. When there is no session bus, or the call returns
// an error, for example because no file manager owns the name, the containing folder is opened
// instead.
void ActivitySheet::showItemInFileManager(const QString &path) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // folder is captured by value because the function has returned by the time the reply arrives.
    // The watcher deletes itself after handling its one reply.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError()) {
            QDesktopServices::openUrl(folder);
        }
        watcher->deleteLater();
    });
}
