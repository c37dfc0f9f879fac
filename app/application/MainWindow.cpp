/*
 * Builds the main window: a fixed-width navigation list beside a stacked widget, with one
 * navigation row per page, so that row i shows page i. The screens come from the main storyboard
 * by identifier, so their factories must be registered first. addScreen skips a screen the
 * storyboard could not make together with its row, which keeps rows and pages aligned. The window
 * takes the dark palette but keeps the application's highlight and link colours, and it is made
 * the container for progress overlays.
 */
#include "app/application/MainWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>

#include "app/application/HomeViewController.h"
#include "app/application/MainStoryboard.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "utility/NLViewHelpers.h"

QPalette MainWindow::darkPalette() {
    QPalette palette;
    const QColor window(0x12, 0x12, 0x14);
    const QColor base(0x1c, 0x1c, 0x20);
    const QColor text(0xf2, 0xf2, 0xf2);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, base);
    // Alternate rows use the window colour, which is a little darker than the base.
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, base);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x88));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    // The disabled text roles get a dimmer grey, so greyed-out controls stand apart from enabled
    // text.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x78));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x78));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x78));
    return palette;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), navigation_(new QListWidget), screens_(new QStackedWidget) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Pivora"));
    // The tints set at start-up stay; the rest is the dark look.
    QPalette palette = darkPalette();
    // The application palette holds the highlight and link colours set at start-up; only those two
    // roles are copied over the dark palette.
    const QPalette tinted = QApplication::palette();
    for (const auto role : {QPalette::Highlight, QPalette::Link}) {
        palette.setColor(role, tinted.color(role));
    }
    setPalette(palette);
    setAutoFillBackground(true);

    navigation_->setObjectName(QStringLiteral("navigation"));
    // The navigation column stays 150 px wide; the stretch factor of 1 below gives all extra width
    // to the screens.
    navigation_->setFixedWidth(150);
    navigation_->setFrameShape(QFrame::NoFrame);
    navigation_->setStyleSheet(
        QStringLiteral("QListWidget { background: #1C1C20; color: #F2F2F2; }"
                       " QListWidget::item { padding: 10px 14px; }"
                       " QListWidget::item:selected { background: #DC0D20; color: #FFFFFF; }"));

    auto *central = new QWidget;
    auto *layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(navigation_);
    layout->addWidget(screens_, 1);
    setCentralWidget(central);

    const auto storyboard = NLStoryboard::main();
    // The cast is taken before release(). If the storyboard's home screen is not a
    // HomeViewController, home() stays null while the screen is still added.
    auto home = NLStoryboard::controllerByID(*storyboard, QLatin1String(MainStoryboard::kHomeId));
    home_ = qobject_cast<HomeViewController *>(home.get());
    // release() hands ownership to addScreen, where the stacked widget becomes the parent. A null
    // result is released as null and skipped.
    addScreen(QStringLiteral("Record"), home.release());
    addScreen(
        QStringLiteral("Recordings"),
        NLStoryboard::controllerByID(*storyboard, QLatin1String(MainStoryboard::kRecordingsId))
            .release());
    addScreen(QStringLiteral("Settings"),
              NLStoryboard::controllerByID(*storyboard, QLatin1String(MainStoryboard::kSettingsId))
                  .release());

    connect(navigation_, &QListWidget::currentRowChanged, this, &MainWindow::showScreen);
    // Selecting row 0 emits currentRowChanged, which shows the first added page before the window
    // appears.
    navigation_->setCurrentRow(0);
    ProgressOverlay::setContainer(this);
    resize(760, 640);
}

void MainWindow::addScreen(const QString &title, QWidget *screen) {
    if (!screen) {
        return;
    }
    navigation_->addItem(title);
    screens_->addWidget(screen);
}

void MainWindow::showScreen(int row) {
    // A row past the pages, or -1 from a cleared list, leaves the current page unchanged.
    if (row >= 0 && row < screens_->count()) {
        screens_->setCurrentIndex(row);
    }
}
