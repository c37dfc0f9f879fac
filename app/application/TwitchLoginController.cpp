/*
 * Runs a Twitch OAuth implicit-grant login in an embedded web view and turns the returned access
 * token into the user's login name and stream key. A modal navigation wrapper hosts the
 * controller. On first show, viewDidLoad installs the completion wrapper and loads the
 * authorization page. The page's navigation hook then catches the redirect, parses the token from
 * the fragment and chains two Helix GETs: users, then streams/key. Every outcome (success, cancel,
 * request error, missing web engine) passes through finish. finish accepts a single call, cancels
 * the pending task, returns the progress overlay to its previous container, and runs the wrapper,
 * which calls the presenter's block and closes the window.
 */
#include "app/application/TwitchLoginController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include "platform/foundation/Log.h"
#include "platform/qt/config/PrivateConfigFile.h"
#include "platform/qt/net/HTTPSessionManager.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "platform/qt/widgets/Storyboard.h"
#include "utility/NLViewHelpers.h"

namespace {

// The web view's navigation questions go to the login.
class LoginPage final : public QWebEnginePage {
public:
    LoginPage(TwitchLoginController *login, QWebEngineProfile *profile, QObject *parent)
        : QWebEnginePage(profile, parent), login_(login) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType /*type*/,
                                 bool /*isMainFrame*/) override {
        // Once the login is gone every navigation is refused; otherwise the login decides, and a
        // false answer stops the load.
        return login_ ? login_->shouldStartLoadWithRequest(url) : false;
    }

private:
    QPointer<TwitchLoginController> login_;
};

// A title bar with Cancel on the left over the login. Presented, it is a modal window that
// goes when the login dismisses itself; closed any other way, it cancels the login first.
class TwitchLoginNavigationController final : public QWidget, public TwitchLoginNavigation {
public:
    TwitchLoginNavigationController() {
        // The object name is the id the storyboard registers this window under.
        setObjectName(QLatin1String(TwitchLoginController::kNavigationId));
        setWindowTitle(QStringLiteral("Twitch"));
        login_ = new TwitchLoginController(this);

        auto *bar = new QWidget(this);
        auto *barLayout = new QHBoxLayout(bar);
        auto *cancel = new QToolButton(bar);
        cancel->setObjectName(QStringLiteral("twitch-login-cancel"));
        cancel->setText(QStringLiteral("Cancel"));
        // Cancel goes straight to the login, which reports kCancelledErrorCode and closes this
        // window through its wrapper.
        connect(cancel, &QToolButton::clicked, login_, &TwitchLoginController::cancelAction);
        auto *title = new QLabel(windowTitle(), bar);
        title->setObjectName(QStringLiteral("twitch-login-title"));
        title->setAlignment(Qt::AlignCenter);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        barLayout->addWidget(cancel);
        barLayout->addWidget(title, 1);
        // As wide as Cancel, so the title stays in the middle.
        barLayout->addSpacing(cancel->sizeHint().width());

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(bar);
        layout->addWidget(login_, 1);
    }

    void setTopRequestCompletionBlk(TwitchLoginCompletionBlock block) override {
        if (login_) {
            // The block is passed on only while the login exists, and it must be set before
            // presenting, because a missing web engine reports on the next event-loop turn.
            login_->setRequestCompletionBlk(std::move(block));
        }
    }

    void presentOver(QWidget *presenter) override {
        QWidget *parent = presenter ? presenter->window() : nullptr;
        // Parented to the presenter's top-level window as a dialog and deleted on close, which
        // also deletes the login it owns.
        setParent(parent, Qt::Dialog);
        setAttribute(Qt::WA_DeleteOnClose);
        // Without a web view the window is never shown. The queued viewDidLoad installs the
        // wrapper and finishes with kNoWebEngineErrorCode, and the wrapper's close then deletes
        // this hidden window.
        if (login_ && !login_->mainWebView()) {
            // No page to show: the login fails unseen, as late as any other outcome comes.
            QMetaObject::invokeMethod(login_, &TwitchLoginController::viewDidLoad,
                                      Qt::QueuedConnection);
            return;
        }
        setWindowModality(Qt::ApplicationModal);
        // At least 480x640 and otherwise as large as the presenter's window; with no presenter it
        // is 520x720.
        resize(parent ? parent->size().expandedTo(QSize(480, 640)) : QSize(520, 720));
        show();
        activateWindow();
    }

protected:
    void closeEvent(QCloseEvent *event) override {
        // The window manager's close is a cancel: the presenter always hears the outcome.
        if (login_ && login_->requestCompletionWrapperBlk()) {
            login_->cancelAction();
        }
        event->accept();
    }

private:
    QPointer<TwitchLoginController> login_;
};

ErrorPtr loginError(int code) {
    return Error::make(TwitchLoginController::kErrorDomain, code);
}

// The text when it is a string with something in it; otherwise null.
QString nonEmptyString(const QJsonValue &value) {
    // A number, null or "" all give a null QString.
    const QString text = value.isString() ? value.toString() : QString();
    return text.isEmpty() ? QString() : text;
}

// The first record of a Twitch answer's "data" list; empty when there is none.
QJsonObject firstRecord(const QJsonValue &response) {
    // Any missing level (not an object, no "data", an empty array) yields an empty object, whose
    // lookups then return undefined values.
    return response.toObject().value(QLatin1String("data")).toArray().first().toObject();
}

QUrl withTrailingSlash(QUrl url) {
    // Without the slash, resolving "oauth2/authorize" replaces the last path segment. A base of
    // /api resolves to /oauth2/authorize, while /api/ resolves to /api/oauth2/authorize.
    if (!url.path().endsWith(QLatin1Char('/'))) {
        url.setPath(url.path() + QLatin1Char('/'));
    }
    return url;
}

// The page shown instead of the authorisation page when the login is not set up.
const QString kNotConfiguredPage = QStringLiteral(
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Twitch</title></head>"
    "<body style=\"font-family: sans-serif; margin: 2em;\"><h2>Twitch login is not set up</h2>"
    "<p>This installation has no Twitch client id or redirect address. Add "
    "\"twitch_client_id\" and \"twitch_redirect_uri\" to the application's configuration "
    "file, %1, then try again.</p></body></html>");

// The overlay container that was active before a login load took the overlay over, so finishing
// can hand the overlay back; null when none was saved.
QPointer<QWidget> gPreviousOverlayContainer;

// The flags as the web engine splits QTWEBENGINE_CHROMIUM_FLAGS: at spaces outside double
// quotes, the quotes dropped.
QStringList engineFlags(const QString &text) {
    QStringList flags;
    QString flag;
    bool inFlag = false;
    bool quoted = false;
    // Example: --a "--b c" d gives --a, "--b c" and d. A lone "" between spaces marks a flag and
    // yields an empty entry.
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inFlag = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (inFlag) {
                flags << flag;
                flag.clear();
                inFlag = false;
            }
        } else {
            flag += c;
            inFlag = true;
        }
    }
    // At the end only a non-empty flag is added, so a trailing "" is dropped.
    if (!flag.isEmpty()) {
        flags << flag;
    }
    return flags;
}

}  // namespace

void TwitchLoginController::registerInMainStoryboard() {
    // The storyboard builds a new navigation controller each time this id is requested.
    NLStoryboard::main()->registerController(QLatin1String(kNavigationId),
                                             [] { return createNavigationController(); });
}

std::unique_ptr<QWidget> TwitchLoginController::createNavigationController() {
    return std::make_unique<TwitchLoginNavigationController>();
}

bool TwitchLoginController::webEngineMayStart(uid_t effectiveUid,
                                              const QProcessEnvironment &environment) {
    // Only a root process can be refused; any other user may always start the engine.
    if (effectiveUid != 0) {
        return true;
    }
    // The engine itself takes any value, even "0"; a "0" or nothing reads as "keep it on".
    const QString disabled = environment.value(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    if (!disabled.isEmpty() && disabled != QLatin1String("0")) {
        return true;
    }
    // The sandbox counts as off only when --no-sandbox appears as a whole flag before any "--".
    // For example, "--foo --no-sandbox" allows a start, while "-- --no-sandbox" does not.
    for (const QString &flag :
         engineFlags(environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))) {
        // After "--" the engine reads no more switches.
        if (flag == QLatin1String("--")) {
            break;
        }
        if (flag == QLatin1String("--no-sandbox")) {
            return true;
        }
    }
    // Root with the sandbox left on, so the constructor builds no web view.
    return false;
}

TwitchLoginController::TwitchLoginController(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("twitch-login"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Not even a view: the engine starts with the first one's profile.
    if (!webEngineMayStart(geteuid(), QProcessEnvironment::systemEnvironment())) {
        logLine(
            "Twitch login unavailable: running as root, where the web engine's sandbox "
            "can't start and would end the application. Run Pivora as another user, or "
            "set QTWEBENGINE_DISABLE_SANDBOX=1 to run the login without the sandbox.");
        return;
    }
    auto *view = new QWebEngineView(this);
    view->setObjectName(QStringLiteral("twitch-login-web"));
    // A private profile: nothing of the session (cookies, cache) outlives the login.
    auto *profile = new QWebEngineProfile(view);
    // The page reports navigations to this controller through a guarded pointer, so if the page
    // outlives the login it refuses all loads.
    view->setPage(new LoginPage(this, profile, view));
    // Load start and finish drive the progress overlay over the login's window.
    connect(view, &QWebEngineView::loadStarted, this, &TwitchLoginController::webViewDidStartLoad);
    connect(view, &QWebEngineView::loadFinished, this,
            &TwitchLoginController::webViewDidFinishLoad);
    // mainWebView_ stays null when the engine may not start; viewDidLoad, forceAuthorization and
    // presentOver each test it.
    mainWebView_ = view;
    layout->addWidget(view);
}

TwitchLoginController::~TwitchLoginController() {
    // An in-flight request is cancelled and the overlay handed back, if this login still holds it,
    // before the object goes.
    if (pendingTask_) {
        pendingTask_->cancel();
    }
    webViewDidFinishLoad();
    // The page goes before its profile (a child of the view), as the web engine asks.
    if (mainWebView_) {
        delete mainWebView_->page();
    }
}

void TwitchLoginController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // viewDidLoad runs on the first show only; later shows keep the loaded page.
    if (!loaded_) {
        loaded_ = true;
        viewDidLoad();
    }
}

void TwitchLoginController::viewDidLoad() {
    QPointer<TwitchLoginController> weakSelf(this);
    // The wrapper holds only a guarded pointer. It calls the presenter's block, then closes the
    // window only if the block left this login alive.
    requestCompletionWrapperBlk_ = [weakSelf](TwitchLoginController *controller,
                                              const QString &name, const QString &streamKey,
                                              const ErrorPtr &error) {
        if (!weakSelf) {
            return;
        }
        if (weakSelf->requestCompletionBlk_) {
            weakSelf->requestCompletionBlk_(controller, name, streamKey, error);
        }
        if (weakSelf) {
            weakSelf->window()->close();
        }
    };
    // Without a web view the login ends at once with kNoWebEngineErrorCode. This comes after the
    // wrapper is set, so finish accepts it.
    if (!mainWebView_) {
        finish(QString(), QString(), loginError(kNoWebEngineErrorCode));
        return;
    }
    // The configuration is read once per login and then used for redirect matching, the API base
    // address and the request headers.
    configuration_ = AppConfiguration::load();
    forceAuthorization();
}

QUrl TwitchLoginController::authorizationUrl(const AppConfiguration &configuration) {
    // If any of the three is missing the result is an empty URL, which forceAuthorization turns
    // into the not-configured page.
    if (configuration.twitchClientId.isEmpty() || !configuration.twitchRedirectUri.isValid() ||
        !configuration.twitchAuthBaseUrl.isValid()) {
        return {};
    }
    // Every value is encoded in the query, so none can add or change a parameter.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("token"));
    query.addQueryItem(QStringLiteral("client_id"), configuration.twitchClientId);
    query.addQueryItem(
        QStringLiteral("redirect_uri"),
        QString::fromLatin1(QUrl::toPercentEncoding(configuration.twitchRedirectUri.toString())));
    query.addQueryItem(QStringLiteral("scope"),
                       QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(kScope))));
    // force_verify asks Twitch to show the consent prompt even to a user who already authorised
    // the app.
    query.addQueryItem(QStringLiteral("force_verify"), QStringLiteral("true"));
    QUrl url = withTrailingSlash(configuration.twitchAuthBaseUrl)
                   .resolved(QUrl(QStringLiteral("oauth2/authorize")));
    url.setQuery(query);
    return url;
}

void TwitchLoginController::forceAuthorization() {
    if (!mainWebView_) {
        return;
    }
    const QUrl url = authorizationUrl(configuration_);
    if (url.isEmpty()) {
        // The configuration file's path is HTML-escaped before it goes into the page.
        mainWebView_->setHtml(
            kNotConfiguredPage.arg(AppConfiguration::defaultPath().toHtmlEscaped()),
            QUrl(QStringLiteral("about:blank")));
        return;
    }
    mainWebView_->load(url);
}

bool TwitchLoginController::shouldStartLoadWithRequest(const QUrl &url) {
    // Matching is a prefix test on the fully encoded forms; with no redirect configured, every
    // navigation proceeds.
    const QString redirect = configuration_.twitchRedirectUri.toString(QUrl::FullyEncoded);
    if (redirect.isEmpty() || !url.toString(QUrl::FullyEncoded).startsWith(redirect)) {
        return true;
    }
    // The redirect itself is never loaded. A redirect without a usable token only stops the load,
    // and nothing is reported until Cancel or a close.
    accessToken_ = parseAccessTokenFromUrl(url);
    if (!accessToken_.isEmpty()) {
        queryStreamKey();
    }
    return false;
}

void TwitchLoginController::webViewDidStartLoad() {
    // After an outcome no new overlay is shown, so a late load cannot cover the presenter.
    if (finished_) {
        return;
    }
    // The previous container is saved only when switching away from a different one, so repeated
    // loads do not overwrite it with this window.
    if (ProgressOverlay::container() != window()) {
        gPreviousOverlayContainer = ProgressOverlay::container();
    }
    // Over the login's own window, which sits above the presenter's.
    ProgressOverlay::setContainer(window());
    ProgressOverlay::show(ProgressOverlay::MaskType::Clear);
}

void TwitchLoginController::webViewDidFinishLoad() {
    // Only the login whose window holds the overlay dismisses it. Later calls, such as the
    // destructor's after finish, do nothing.
    if (ProgressOverlay::container() != window()) {
        return;
    }
    ProgressOverlay::dismiss();
    ProgressOverlay::setContainer(gPreviousOverlayContainer);
    gPreviousOverlayContainer = nullptr;
}

QString TwitchLoginController::parseAccessTokenFromUrl(const QUrl &url) {
    if (!url.hasFragment()) {
        return {};
    }
    // Example: a fragment of access_token=abc&scope=x&token_type=bearer gives "abc". The token is
    // returned as it appears, still percent-encoded.
    const QStringList pieces = url.fragment(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        if (!piece.startsWith(QLatin1String("access_token"))) {
            continue;
        }
        const QStringList parts = piece.split(QLatin1Char('='));
        // An empty token is no token: it would only send a request bound to fail.
        if (parts.size() < 2 || parts.at(1).isEmpty()) {
            return {};
        }
        return parts.at(1);
    }
    return {};
}

void TwitchLoginController::queryStreamKey() {
    // Each step re-checks the guarded pointer, so answers arriving after the login is gone are
    // ignored.
    QPointer<TwitchLoginController> self(this);
    auto failed = [self](const std::shared_ptr<HTTPDataTask> & /*task*/, const ErrorPtr &error) {
        if (self) {
            self->pendingTask_.reset();
            self->finish(QString(), QString(), error);
        }
    };
    // pendingTask_ always holds the request in flight, so finish and the destructor can cancel it.
    pendingTask_ = GET(
        QStringLiteral("helix/users"), QJsonObject(),
        [self, failed](const std::shared_ptr<HTTPDataTask> & /*task*/, const QJsonValue &users) {
            if (!self) {
                return;
            }
            self->pendingTask_.reset();
            const QJsonObject user = firstRecord(users);
            const QString id = nonEmptyString(user.value(QLatin1String("id")));
            const QString login = nonEmptyString(user.value(QLatin1String("login")));
            // A user without an id or login goes through parseStreamKeyByResponse with an empty
            // object, which reports kMissingChannelErrorCode.
            if (id.isEmpty() || login.isEmpty()) {
                self->parseStreamKeyByResponse(QJsonObject());
                return;
            }
            self->pendingTask_ = self->GET(
                QStringLiteral("helix/streams/key"),
                QJsonObject{{QStringLiteral("broadcaster_id"), id}},
                [self, login](const std::shared_ptr<HTTPDataTask> & /*task*/,
                              const QJsonValue &key) {
                    if (!self) {
                        return;
                    }
                    self->pendingTask_.reset();
                    // The two answers are merged into one {name, stream_key} object. A missing key
                    // leaves stream_key undefined, which is then reported as a missing channel.
                    self->parseStreamKeyByResponse(
                        QJsonObject{{QStringLiteral("name"), login},
                                    {QStringLiteral("stream_key"),
                                     firstRecord(key).value(QLatin1String("stream_key"))}});
                },
                failed);
        },
        failed);
}

std::shared_ptr<HTTPDataTask> TwitchLoginController::GET(const QString &path,
                                                         const QJsonObject &parameters,
                                                         HTTPSessionManager::Success success,
                                                         HTTPSessionManager::Failure failure) {
    const auto manager = createHTTPSessionManager();
    // An empty parameter object is sent as no parameters, and a null success or failure callback
    // is skipped.
    return manager->dataTask(
        "GET", path,
        parameters.isEmpty() ? std::optional<QJsonObject>()
                             : std::optional<QJsonObject>(parameters),
        [success](const std::shared_ptr<HTTPDataTask> &task, const QJsonValue &response) {
            if (success) {
                success(task, response);
            }
        },
        [failure](const std::shared_ptr<HTTPDataTask> &task, const ErrorPtr &error) {
            if (failure) {
                failure(task, error);
            }
        });
}

std::shared_ptr<HTTPSessionManager> TwitchLoginController::createHTTPSessionManager() {
    // A new manager per request picks up the token held at the time of the call.
    auto manager = HTTPSessionManager::create(withTrailingSlash(configuration_.twitchApiBaseUrl));
    // The token goes only where the configuration may send requests.
    manager->setAddressCheck(
        [](const QUrl &url) { return PrivateConfigFile::isAllowedServiceUrl(url); });
    configureHTTPHeaderForManager(*manager);
    return manager;
}

void TwitchLoginController::configureHTTPHeaderForManager(HTTPSessionManager &manager) const {
    const QMap<QString, QString> headers{
        {QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(accessToken_)},
        {QStringLiteral("Client-Id"), configuration_.twitchClientId},
    };
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // The value comes first, then the header field name.
        manager.setValueForHTTPHeaderField(it.value(), it.key());
    }
}

void TwitchLoginController::parseStreamKeyByResponse(const QJsonValue &response) {
    const QJsonObject object = response.toObject();
    const QString name = nonEmptyString(object.value(QLatin1String("name")));
    const QString streamKey = nonEmptyString(object.value(QLatin1String("stream_key")));
    // Both fields must be non-empty strings; otherwise the outcome is kMissingChannelErrorCode
    // with an empty name and key.
    if (name.isEmpty() || streamKey.isEmpty()) {
        finish(QString(), QString(), loginError(kMissingChannelErrorCode));
        return;
    }
    finish(name, streamKey, nullptr);
}

void TwitchLoginController::cancelAction() {
    finish(QString(), QString(), loginError(kCancelledErrorCode));
}

void TwitchLoginController::finish(const QString &name, const QString &streamKey,
                                   const ErrorPtr &error) {
    // One outcome per login: a late answer after a cancel, or a second redirect, is dropped.
    if (finished_ || !requestCompletionWrapperBlk_) {
        return;
    }
    // Set before the callback runs, so any re-entry from the presenter's block or the window's
    // close returns early.
    finished_ = true;
    if (pendingTask_) {
        pendingTask_->cancel();
        pendingTask_.reset();
    }
    // The presenter's messages go over its own window again.
    webViewDidFinishLoad();
    // A copy is called, so it stays valid even if the member is replaced or cleared while it runs.
    const TwitchLoginCompletionBlock wrapper = requestCompletionWrapperBlk_;
    wrapper(this, name, streamKey, error);
}
