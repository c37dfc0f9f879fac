#pragma once

#include <QMainWindow>

class HomeViewController;
class QListWidget;
class QStackedWidget;

// The application's one window: a dark window with light text, a navigation column on the
// left and the screens beside it, the home screen first. Main thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    HomeViewController *home() const { return home_; }
    QListWidget *navigation() const { return navigation_; }
    QStackedWidget *screens() const { return screens_; }
    // Shows the screen at the navigation's row.
    void showScreen(int row);

    // The window's dark look.
    static QPalette darkPalette();

private:
    void addScreen(const QString &title, QWidget *screen);

    QListWidget *navigation_;
    QStackedWidget *screens_;
    HomeViewController *home_ = nullptr;
};
