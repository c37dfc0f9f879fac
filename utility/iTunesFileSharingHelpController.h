#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QWebEngineView;

// A ready-made help screen: the bundle's page "IFSHC-iTunes-File-Sharing-Help.html" in a web
// view, titled, with a Done button that closes it. presentHelpViewController() shows it in a
// modal window of its own over the active window; the window owns the screen and deletes it on
// closing. Main thread only.
//
// Object names, for tests: the window "pivora-help", its title "help-title", its Done button
// "help-done".
class iTunesFileSharingHelpController final : public QWidget {
    Q_OBJECT

public:
    // Builds the screen and presents it over the active window (no parent when none is active).
    static void presentHelpViewController();

    explicit iTunesFileSharingHelpController(QWidget *parent = nullptr);
    ~iTunesFileSharingHelpController() override;

    // Title, Done item and the web view loaded with the page; a missing or unreadable page
    // leaves the view blank. Called once, before the screen is shown.
    void viewDidLoad();
    // Closes the window that presents the screen.
    void doneAction();

    QWebEngineView *mainPage() const;
    void setMainPage(QWebEngineView *view);
    // The item for the right of the title bar: Done.
    QAction *rightBarButtonItem() const { return doneItem_; }

    // Every orientation is fine for a page that reflows.
    bool shouldAutorotate() const { return true; }
    bool shouldAutorotateToInterfaceOrientation(int /*orientation*/) const { return true; }
    // Portrait, upside-down portrait, landscape left and right.
    unsigned long supportedInterfaceOrientations() const { return 30; }

private:
    QPointer<QWebEngineView> mainPage_;
    QAction *doneItem_ = nullptr;
};
