#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "platform/qt/settings/SettingsRowDescription.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class SettingsPane;
class SettingsRow;

// Told by a settings pane about its rows. Every call is on the main thread; the pane does not
// own its delegate.
class SettingsPaneDelegate {
public:
    // The pane has ended (its Done button, or end()).
    virtual void settingsViewControllerDidEnd(SettingsPane *sender) = 0;
    // After the pane's own set-up of a row, before it is shown.
    virtual void configureCell(SettingsPane *sender, SettingsRow *cell,
                               const SettingsRowDescription &specifier) {
        (void)sender, (void)cell, (void)specifier;
    }
    // A button row was tapped; the cell's geometry is its frame in the pane's tableView().
    virtual void buttonTapped(SettingsPane *sender, const SettingsRowDescription &specifier,
                              SettingsRow *cell) {
        (void)sender, (void)specifier, (void)cell;
    }
    // The body of the mail that a mail row opens.
    virtual QString mailComposeBody(SettingsPane *sender, const SettingsRowDescription &specifier) {
        (void)sender, (void)specifier;
        return {};
    }

protected:
    ~SettingsPaneDelegate() = default;
};

// A settings screen generated from a settings file (see SettingsRowDescription): one page of rows
// in groups, pages of their own for the choices of a multi-value row and for child panes, with a
// back button and a Done button above them. Rows show the values of the standard user defaults
// (stored, else registered, else the file's default) and write the user's changes there at
// once: a switch when it is flipped, a choice when it is picked, a text field when editing
// ends. Mail rows open a "mailto:" link (to the row's recipients, else to the support address
// of AppConfiguration) and open-URL rows their address through QDesktopServices.
//
// The rows are made when the pane is first shown or by loadViewIfNeeded(), which calls
// viewDidLoad() first. Main thread only.
class SettingsPane : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPane(QWidget *parent = nullptr);
    ~SettingsPane() override;

    // "<bundle resources>/Settings.bundle/Root.plist".
    static QString defaultFile();

    // The settings file; set it before the rows are made.
    void setFile(const QString &path) { file_ = path; }
    const QString &file() const { return file_; }

    void setDelegate(SettingsPaneDelegate *delegate) { delegate_ = delegate; }
    SettingsPaneDelegate *delegate() const { return delegate_; }

    void loadViewIfNeeded();

    // The shown page's container of rows, and its rows in order.
    QWidget *tableView() const;
    QList<SettingsRow *> cells() const;
    // The shown page's row for the key; nullptr when there is none.
    SettingsRow *cellForKey(const QString &key) const;
    // The number of pages on the stack: 1 for the file's own page.
    int depth() const;
    void popPage();

    // Tells the delegate that the pane ended, then emits ended().
    void end();

signals:
    void ended();

protected:
    // Once, before the rows of the file's page are made.
    virtual void viewDidLoad() {}
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeListPage(const QList<SettingsRowDescription> &specifiers);
    QWidget *makeChoicePage(const SettingsRowDescription &specifier);
    SettingsRow *makeRow(const SettingsRowDescription &specifier, QWidget *table);
    void showValue(SettingsRow *row) const;
    void tap(SettingsRow *row);
    void openChildPane(const SettingsRowDescription &specifier);
    void pushPage(QWidget *page, const QString &title);
    void updateHeader();

    QString file_;
    SettingsPaneDelegate *delegate_ = nullptr;
    bool loaded_ = false;
    QStackedWidget *stack_;
    QLabel *titleLabel_;
    QPushButton *backButton_;
    QPushButton *doneButton_;
    QStringList titles_;
};
