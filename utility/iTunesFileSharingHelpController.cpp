#include "utility/iTunesFileSharingHelpController.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "platform/qt/core/Bundle.h"

namespace {

const QString kHelpPageName = QStringLiteral("IFSHC-iTunes-File-Sharing-Help.html");

// The page as UTF-8 text; empty when the bundle has no such file or it can't be read.
QString helpPageText() {
    const QString path = Bundle::main()->pathForResource(kHelpPageName, QString());
    if (path.isEmpty()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// A modal window with a title bar over one screen: the screen's title in the middle and its
// right item on the right. Owns the screen and goes with it when closed.
class NavigationWindow final : public QWidget {
public:
    NavigationWindow(iTunesFileSharingHelpController *root, QWidget *parent)
        : QWidget(parent, Qt::Dialog) {
        setObjectName(QStringLiteral("pivora-help"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::ApplicationModal);
        resize(parent != nullptr ? parent->size().expandedTo(QSize(480, 560)) : QSize(560, 680));

        auto *bar = new QWidget(this);
        auto *barLayout = new QHBoxLayout(bar);
        auto *title = new QLabel(root->windowTitle(), bar);
        title->setObjectName(QStringLiteral("help-title"));
        title->setTextFormat(Qt::PlainText);
        title->setAlignment(Qt::AlignCenter);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto *done = new QToolButton(bar);
        done->setObjectName(QStringLiteral("help-done"));
        done->setToolButtonStyle(Qt::ToolButtonTextOnly);
        if (root->rightBarButtonItem() != nullptr) {
            done->setDefaultAction(root->rightBarButtonItem());
        } else {
            done->hide();
        }
        // An empty slot as wide as the button keeps the title centred.
        barLayout->addSpacing(done->sizeHint().width());
        barLayout->addWidget(title, 1);
        barLayout->addWidget(done);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(bar);
        layout->addWidget(root, 1);
        setWindowTitle(root->windowTitle());
        connect(root, &QWidget::windowTitleChanged, this, [this, title](const QString &text) {
            title->setText(text);
            setWindowTitle(text);
        });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

iTunesFileSharingHelpController::iTunesFileSharingHelpController(QWidget *parent)
    : QWidget(parent) {}

iTunesFileSharingHelpController::~iTunesFileSharingHelpController() {
    delete mainPage_;
    mainPage_ = nullptr;
}

QWebEngineView *iTunesFileSharingHelpController::mainPage() const {
    return mainPage_;
}

void iTunesFileSharingHelpController::setMainPage(QWebEngineView *view) {
    mainPage_ = view;
}

void iTunesFileSharingHelpController::presentHelpViewController() {
    auto *controller = new iTunesFileSharingHelpController;
    controller->viewDidLoad();
    auto *window = new NavigationWindow(controller, QApplication::activeWindow());
    window->show();
}

void iTunesFileSharingHelpController::viewDidLoad() {
    setWindowTitle(QStringLiteral("iTuens File Sharing"));
    doneItem_ = new QAction(QStringLiteral("Done"), this);
    connect(doneItem_, &QAction::triggered, this, &iTunesFileSharingHelpController::doneAction);

    auto *view = new QWebEngineView(this);
    mainPage_ = view;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // No base URL: the page is self-contained, and nothing in it resolves against the bundle.
    view->setHtml(helpPageText(), QUrl());
}

void iTunesFileSharingHelpController::doneAction() {
    window()->close();
}
