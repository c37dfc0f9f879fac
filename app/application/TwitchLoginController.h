#pragma once

#include <QJsonValue>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <sys/types.h>

#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/net/HTTPSessionManager.h"

class QWebEngineView;
class TwitchLoginController;

// The outcome of a login: (the login, the channel name, the stream key, none) on success,
// (the login, null, null, the error) on failure.
using TwitchLoginCompletionBlock =
    std::function<void(TwitchLoginController *controller, const QString &name,
                       const QString &streamKey, const ErrorPtr &error)>;

// What a presenter needs of the container that the storyboard makes for
// "sbid_twitch_login_nav": the login's completion and a modal presentation. It lives in this
// header alone, so that the presenter needs no web engine to show the login.
class TwitchLoginNavigation {
public:
    virtual ~TwitchLoginNavigation() = default;
    // Sets requestCompletionBlk on the login, the container's top screen.
    virtual void setTopRequestCompletionBlk(TwitchLoginCompletionBlock block) = 0;
    // Shows the container in a modal window over the presenter's window; the window owns the
    // container from then on and deletes it when the login dismisses itself.
    virtual void presentOver(QWidget *presenter) = 0;
};

// Twitch login: runs Twitch's OAuth implicit grant in a web view, catches the redirect to the
// configured redirect address, takes the access token from the redirect's fragment, asks
// Twitch's API for the user's login name and stream key and hands them, or an error, to the
// completion exactly once; then it dismisses itself. The redirect page itself is never loaded,
// so the token reaches no page. The access token is kept in memory only and never logged.
//
// Errors of its own, domain "Pivora": -1890 cancelled, -1891 no name or no stream key, -1892
// the web engine can't run in this process (see webEngineMayStart). A failed API request passes
// the HTTP client's error on unchanged.
//
// Where the web engine can't run, the login makes no web view and logs why; presented, it shows
// nothing and hands -1892 to the completion on the next turn of the event loop, then goes.
//
// Main thread only: the web view's calls, the HTTP callbacks and the completion. The
// container made for "sbid_twitch_login_nav" owns the login; the login owns its web view.
//
// Object names, for tests: the container "sbid_twitch_login_nav", its title "twitch-login-title",
// its Cancel button "twitch-login-cancel"; the login "twitch-login", its web view
// "twitch-login-web".
class TwitchLoginController : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCancelledErrorCode = -1890;
    static constexpr int kMissingChannelErrorCode = -1891;
    static constexpr int kNoWebEngineErrorCode = -1892;
    static constexpr const char *kErrorDomain = "Pivora";
    static constexpr const char *kNavigationId = "sbid_twitch_login_nav";
    static constexpr const char *kScope = "channel:read:stream_key";

    // Registers the container under "sbid_twitch_login_nav" in the storyboard "Main".
    static void registerInMainStoryboard();
    // A new container with a new login as its top screen; the configuration is read from the
    // application's configuration file when the login's view loads.
    static std::unique_ptr<QWidget> createNavigationController();

    explicit TwitchLoginController(QWidget *parent = nullptr);
    ~TwitchLoginController() override;

    const TwitchLoginCompletionBlock &requestCompletionBlk() const { return requestCompletionBlk_; }
    void setRequestCompletionBlk(TwitchLoginCompletionBlock block) {
        requestCompletionBlk_ = std::move(block);
    }
    // Null where the web engine can't start.
    QWebEngineView *mainWebView() const { return mainWebView_; }
    const QString &accessToken() const { return accessToken_; }
    const TwitchLoginCompletionBlock &requestCompletionWrapperBlk() const {
        return requestCompletionWrapperBlk_;
    }

    // Makes the wrapper and starts the authorisation; without a web view, fails with -1892.
    // Called once, when first shown (or, without a web view, when presented).
    void viewDidLoad();
    // Loads the authorisation page; without a client id or a redirect address it shows a
    // message saying so instead.
    void forceAuthorization();
    // The view's question whether to load a navigation to the address. The redirect (its text
    // begins with the redirect address) is caught: its token, when it holds one, starts the
    // API requests; it is not loaded.
    bool shouldStartLoadWithRequest(const QUrl &url);
    void webViewDidStartLoad();
    void webViewDidFinishLoad();
    // The access token of the fragment; null when there is none.
    static QString parseAccessTokenFromUrl(const QUrl &url);
    // Asks for the user, then for the user's stream key.
    void queryStreamKey();
    // A GET of the path relative to the API base on a new session with the login's headers;
    // the callbacks, when given, get (task, response) or (task, error).
    std::shared_ptr<HTTPDataTask> GET(const QString &path, const QJsonObject &parameters,
                                      HTTPSessionManager::Success success,
                                      HTTPSessionManager::Failure failure);
    std::shared_ptr<HTTPSessionManager> createHTTPSessionManager();
    void configureHTTPHeaderForManager(HTTPSessionManager &manager) const;
    // {"name": ..., "stream_key": ...}: both present, strings and not empty give success;
    // otherwise -1891.
    void parseStreamKeyByResponse(const QJsonValue &response);
    void cancelAction();

    // Whether the web engine may start in a process of that effective user id and environment.
    // As root, with its sandbox on, the engine ends the whole process; it runs there only when
    // the user has switched the sandbox off: QTWEBENGINE_DISABLE_SANDBOX not empty and not "0",
    // or --no-sandbox among QTWEBENGINE_CHROMIUM_FLAGS.
    static bool webEngineMayStart(uid_t effectiveUid, const QProcessEnvironment &environment);

    // The authorisation address for the configuration (the Twitch client id, redirect address,
    // scope and forced consent); empty when the configuration lacks a client id or a redirect.
    static QUrl authorizationUrl(const AppConfiguration &configuration);

    const AppConfiguration &configuration() const { return configuration_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void finish(const QString &name, const QString &streamKey, const ErrorPtr &error);

    TwitchLoginCompletionBlock requestCompletionBlk_;
    QWebEngineView *mainWebView_ = nullptr;  // a child: lives as long as the login
    QString accessToken_;
    TwitchLoginCompletionBlock requestCompletionWrapperBlk_;

    AppConfiguration configuration_;
    bool loaded_ = false;
    bool finished_ = false;
    std::shared_ptr<HTTPDataTask> pendingTask_;
};
