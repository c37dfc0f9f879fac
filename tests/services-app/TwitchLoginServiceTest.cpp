// The Twitch login in a real web view on the virtual display, against a fake Twitch on
// loopback: the consent and its redirect, the two API requests and their headers, the answers
// that fail, cancel, and the window's going after the one completion. A picture of the
// consent page is kept in PIVORA_SCREENSHOT_DIR.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "app/application/TwitchLoginController.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/net/HTTPSessionManager.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/FakeTwitch.h"

namespace {

// Upper bound in milliseconds for every wait in this file: page loads, JavaScript answers, the
// completion and the dismissal.
constexpr int kLoadTimeoutMs = 30000;
// Written into the configuration by SetUp, then expected back both as the client_id of the
// authorisation query and as the client-id header of each API request.
const QString kClientId = QStringLiteral("pivoratestclient0123456789abc");

// Filled by the completion block that open installs; calls counts how often the block runs, so
// each test can check it ran exactly once.
struct Outcome {
    int calls = 0;
    QString name;
    QString streamKey;
    ErrorPtr error;
    QString token;
    // Taken through a QPointer when the block runs: true only if the login window still exists and
    // is visible at that moment.
    bool windowShownAtCall = false;
};

// runJavaScript answers asynchronously, so the callback fills the optional and the loop turns
// until it has a value or kLoadTimeoutMs passes; nullopt means no answer came in time.
std::optional<QString> evaluate(QWebEngineView *view, const QString &script) {
    std::optional<QString> answer;
    view->page()->runJavaScript(script, [&answer](const QVariant &v) { answer = v.toString(); });
    qttest::waitUntil([&] { return answer.has_value(); }, kLoadTimeoutMs);
    return answer;
}

// Each test gets a fresh fake Twitch on loopback, a configuration file pointing at it, and a
// visible main window for the login to be presented over.
class TwitchLogin : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake must listen before the configuration is written, because writeConfiguration
        // reads its base address and redirect URI.
        ASSERT_TRUE(twitch_.listen());
        // Default answers for the success path: the id 141981764 is what the stream-key request
        // must carry as broadcaster_id, and pivoratester is the name the completion must receive.
        twitch_.users.body = R"({"data":[{"id":"141981764","login":"pivoratester",)"
                             R"("display_name":"PivoraTester"}]})";
        twitch_.streamKey.body = R"({"data":[{"stream_key":"live_141981764_abcdef"}]})";
        writeConfiguration(kClientId);
        // With no fade, the overlay's visibility changes at once, so the isVisible checks see the
        // final state rather than an animation in progress.
        ProgressOverlay::setFadeDuration(0);
        mainWindow_.resize(640, 720);
        mainWindow_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow_));
    }

    // window_ is already null when the login dismissed itself, so only a login still open is
    // deleted here; the configuration file is removed so no test inherits another's settings.
    void TearDown() override {
        if (window_) {
            delete window_;
        }
        QFile::remove(AppConfiguration::defaultPath());
    }

    // All three addresses point at the fake; an empty clientId leaves the twitch_client_id key out
    // entirely, which is how the not-set-up case is built.
    void writeConfiguration(const QString &clientId) {
        QJsonObject object{
            {QStringLiteral("twitch_redirect_uri"), twitch_.redirectUri().toString()},
            {QStringLiteral("twitch_auth_base"), twitch_.base().toString()},
            {QStringLiteral("twitch_api_base"), twitch_.base().toString()},
        };
        if (!clientId.isEmpty()) {
            object.insert(QStringLiteral("twitch_client_id"), clientId);
        }
        const QString path = AppConfiguration::defaultPath();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // Truncate makes a second call, as in the no-client-id test, replace the file rather than
        // append to it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(QJsonDocument(object).toJson());
    }

    // Presents the login over the main window, with a completion unless told otherwise, and
    // waits for the first page to load unless the fake holds it.
    void open(bool withCompletion = true, bool waitForPage = true) {
        // Held in a unique_ptr so that an early ASSERT return deletes the widget; it is released
        // only once the pointers are taken and the completion is set.
        std::unique_ptr<QWidget> navigation = TwitchLoginController::createNavigationController();
        // presentOver and the completion setter live on TwitchLoginNavigation, so the widget must
        // be of that type.
        auto *presenting = dynamic_cast<TwitchLoginNavigation *>(navigation.get());
        ASSERT_TRUE(presenting);
        window_ = navigation.get();
        login_ = navigation->findChild<TwitchLoginController *>();
        ASSERT_TRUE(login_);
        view_ = login_->mainWebView();
        ASSERT_TRUE(view_);
        // The spy is made before presentOver so the first loadFinished cannot fire unobserved.
        loaded_ = std::make_unique<QSignalSpy>(view_.data(), &QWebEngineView::loadFinished);
        if (withCompletion) {
            // A QPointer copy, so the block can tell whether the window still exists when it runs
            // rather than touching a deleted widget.
            QPointer<QWidget> window = window_;
            presenting->setTopRequestCompletionBlk(
                [this, window](TwitchLoginController *controller, const QString &name,
                               const QString &streamKey, const ErrorPtr &error) {
                    ++outcome_.calls;
                    outcome_.name = name;
                    outcome_.streamKey = streamKey;
                    outcome_.error = error;
                    // A null controller gives an empty token instead of a call through null.
                    outcome_.token = controller ? controller->accessToken() : QString();
                    outcome_.windowShownAtCall = window && window->isVisible();
                });
        }
        // From here the widget is deleted either by its own dismissal, which the tests wait for,
        // or by TearDown through window_.
        navigation.release();
        presenting->presentOver(&mainWindow_);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        if (waitForPage) {
            // loadFinished carries an ok flag as its first argument; a load that ended without
            // success would fail the next check.
            ASSERT_TRUE(loaded_->wait(kLoadTimeoutMs)) << "the consent page did not load";
            EXPECT_TRUE(loaded_->last().value(0).toBool());
        }
    }

    // The script's trailing 'ok' gives it a result, so has_value confirms the page ran the click.
    void click(const char *id) {
        ASSERT_TRUE(evaluate(view_, QStringLiteral("document.getElementById('%1').click(); 'ok'")
                                        .arg(QLatin1String(id)))
                        .has_value());
    }

    // Polls until the completion block has run at least once, giving up after kLoadTimeoutMs.
    bool waitForOutcome() {
        return qttest::waitUntil([&] { return outcome_.calls > 0; }, kLoadTimeoutMs);
    }

    // The window goes after the completion, and the login and its web view with it.
    void expectDismissed() {
        // Only the window is awaited; the login and its web view are its children, so their
        // QPointers must already be null once it has gone.
        EXPECT_TRUE(qttest::waitUntil([&] { return window_.isNull(); }, kLoadTimeoutMs))
            << "the login stays open";
        EXPECT_TRUE(login_.isNull());
        EXPECT_TRUE(view_.isNull());
    }

    void screenshot(const QString &name) {
        QDir().mkpath(QStringLiteral(PIVORA_SCREENSHOT_DIR));
        const QString path = QStringLiteral(PIVORA_SCREENSHOT_DIR "/%1.png").arg(name);
        // The page paints a little after it has loaded: wait for its text to show.
        QImage picture;
        // Polls, grabbing the whole login window for the file while testing only the web view's
        // pixels for paint.
        const bool painted = qttest::waitUntil([&] {
            picture = window_->grab().toImage();
            const QImage page = view_->grab().toImage();
            // Samples every second pixel in each direction; for a 640-pixel-wide view that is 320
            // samples per row. Any sample with grey value below 128 counts as dark text having
            // been painted.
            for (int y = 0; y < page.height(); y += 2) {
                for (int x = 0; x < page.width(); x += 2) {
                    if (qGray(page.pixel(x, y)) < 128) {
                        return true;
                    }
                }
            }
            return false;
        });
        EXPECT_TRUE(painted) << "the page never showed";
        EXPECT_TRUE(picture.save(path));
        // Prints the saved path so it appears in the test output.
        std::printf("Screenshot: %s\n", qPrintable(path));
    }

    FakeTwitch twitch_;
    QWidget mainWindow_;
    // These three QPointers become null when their objects are deleted, which is what
    // expectDismissed checks.
    QPointer<QWidget> window_;
    QPointer<TwitchLoginController> login_;
    QPointer<QWebEngineView> view_;
    // Replaced on each open, so a loop that opens several logins always watches the current view.
    std::unique_ptr<QSignalSpy> loaded_;
    Outcome outcome_;
};

TEST_F(TwitchLogin, ConsentGivesTheChannelNameAndKeyOnceThenTheLoginGoes) {
    open();
    // The authorisation request, as Twitch's implicit grant asks it.
    const QList<FakeTwitch::Request> authorize =
        twitch_.requestsTo(QStringLiteral("/oauth2/authorize"));
    // Exactly one authorisation request: the first page load is the only one the login makes
    // before consent.
    ASSERT_EQ(authorize.size(), 1);
    const QUrlQuery &query = authorize.first().query;
    EXPECT_EQ(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("token"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("client_id")), kClientId);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
              twitch_.redirectUri().toString());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              QStringLiteral("channel:read:stream_key"));
    // The login asks Twitch to show consent again even when the user already granted it.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("force_verify")), QStringLiteral("true"));
    EXPECT_FALSE(ProgressOverlay::isVisible()) << "the overlay goes when the page has loaded";
    screenshot(QStringLiteral("twitch-login"));

    // The fake consent page has buttons with the ids authorize and decline.
    click("authorize");
    ASSERT_TRUE(waitForOutcome());
    EXPECT_EQ(outcome_.name, QStringLiteral("pivoratester"));
    EXPECT_EQ(outcome_.streamKey, QStringLiteral("live_141981764_abcdef"));
    EXPECT_FALSE(outcome_.error) << outcome_.error->description();
    EXPECT_EQ(outcome_.token, QLatin1String(FakeTwitch::kToken));
    EXPECT_TRUE(outcome_.windowShownAtCall) << "the completion runs before the login goes";

    // Both API requests carry the token and the client id; the key is asked for this user.
    const QList<FakeTwitch::Request> users = twitch_.requestsTo(QStringLiteral("/helix/users"));
    const QList<FakeTwitch::Request> keys =
        twitch_.requestsTo(QStringLiteral("/helix/streams/key"));
    ASSERT_EQ(users.size(), 1);
    ASSERT_EQ(keys.size(), 1);
    // The users request carries no query, so the user is the one the token belongs to.
    EXPECT_TRUE(users.first().query.isEmpty());
    // The key is asked for the id taken from the users answer set in SetUp.
    EXPECT_EQ(keys.first().query.queryItemValue(QStringLiteral("broadcaster_id")),
              QStringLiteral("141981764"));
    for (const FakeTwitch::Request &request : {users.first(), keys.first()}) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers.value("authorization"),
                  QByteArray("Bearer ") + FakeTwitch::kToken);
        EXPECT_EQ(request.headers.value("client-id"), kClientId.toLatin1());
    }
    // The redirect is caught before it loads: no page at the redirect address sees the token.
    EXPECT_TRUE(twitch_.requestsTo(QStringLiteral("/auth")).isEmpty());

    expectDismissed();
    // Checked after dismissal, so a second call made while the window closes would also be caught.
    EXPECT_EQ(outcome_.calls, 1);
}

TEST_F(TwitchLogin, RefusedConsentStartsNoRequestAndCancelEndsIt) {
    open();
    // The count before the click, so only a load started by the refusal is awaited.
    const qsizetype loadsBefore = loaded_->count();
    click("decline");
    // The refused navigation ends as a load that did not finish.
    ASSERT_TRUE(qttest::waitUntil([&] { return loaded_->count() > loadsBefore; }, kLoadTimeoutMs));
    EXPECT_FALSE(loaded_->last().value(0).toBool());
    EXPECT_EQ(outcome_.calls, 0);
    EXPECT_TRUE(login_->accessToken().isEmpty());
    EXPECT_TRUE(twitch_.requestsTo(QStringLiteral("/helix/users")).isEmpty());
    EXPECT_TRUE(twitch_.requestsTo(QStringLiteral("/auth")).isEmpty());
    // A refusal neither calls the completion nor closes the login.
    EXPECT_TRUE(window_ && window_->isVisible()) << "the user leaves with Cancel";

    // The cancel button is found by its object name.
    auto *cancel = window_->findChild<QToolButton *>(QStringLiteral("twitch-login-cancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitForOutcome());
    ASSERT_TRUE(outcome_.error);
    EXPECT_EQ(outcome_.error->domain(), "Pivora");
    EXPECT_EQ(outcome_.error->code(), -1890);
    EXPECT_TRUE(outcome_.error->userInfo().empty());
    // isNull rather than isEmpty: on error the name and key are default-constructed strings.
    EXPECT_TRUE(outcome_.name.isNull() && outcome_.streamKey.isNull());
    expectDismissed();
    EXPECT_EQ(outcome_.calls, 1);
}

// Answers of the API that end in an error, and which error.
TEST_F(TwitchLogin, FailedAnswersGiveTheirErrors) {
    // keyRequests is how many stream-key requests the case must cause: 0 when the users answer
    // already fails, since the key is then never asked for.
    struct Case {
        const char *what;
        FakeTwitch::Answer users;
        FakeTwitch::Answer streamKey;
        const char *domain;
        int code;
        int status;  // the HTTP status in the error, 0 for none
        int keyRequests;
    };
    // A user with id and login but no display_name.
    const QByteArray user = R"({"data":[{"id":"7","login":"pivoratester"}]})";
    const Case cases[] = {
        {"null key",
         {200, user},
         {200, R"({"data":[{"stream_key":null}]})"},
         "Pivora",
         -1891,
         0,
         1},
        {"no key", {200, user}, {200, R"({"data":[]})"}, "Pivora", -1891, 0, 1},
        {"empty key", {200, user}, {200, R"({"data":[{"stream_key":""}]})"}, "Pivora", -1891, 0, 1},
        {"no user", {200, R"({"data":[]})"}, {200, "{}"}, "Pivora", -1891, 0, 0},
        {"no login name", {200, R"({"data":[{"id":"7"}]})"}, {200, "{}"}, "Pivora", -1891, 0, 0},
        {"token refused",
         {401, R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})"},
         {200, "{}"},
         kHTTPClientErrorDomain,
         kHTTPClientBadStatus,
         401,
         0},
        {"key refused",
         {200, user},
         {403, R"({"error":"Forbidden","status":403,"message":"Missing scope"})"},
         kHTTPClientErrorDomain,
         kHTTPClientBadStatus,
         403,
         1},
        {"not JSON",
         {200, "<html>"},
         {200, "{}"},
         kHTTPClientErrorDomain,
         kHTTPClientBadBody,
         0,
         0},
    };
    // One fixture serves every case: each iteration sets the fake's answers, opens a fresh login
    // and waits for it to go.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        twitch_.users = c.users;
        twitch_.streamKey = c.streamKey;
        // The fake's request list grows across iterations, so the key requests are counted as a
        // difference; for "key refused" the count goes up by 1, for "token refused" by 0.
        const qsizetype keysBefore =
            twitch_.requestsTo(QStringLiteral("/helix/streams/key")).size();
        // Cleared so one case's call count and error do not leak into the next.
        outcome_ = Outcome();
        open();
        click("authorize");
        ASSERT_TRUE(waitForOutcome());
        ASSERT_TRUE(outcome_.error);
        EXPECT_EQ(outcome_.error->domain(), c.domain);
        EXPECT_EQ(outcome_.error->code(), c.code);
        // The status is stored in userInfo as a decimal string, so the 401 case expects "401"
        // under kHTTPStatusCodeKey.
        if (c.status != 0) {
            EXPECT_EQ(outcome_.error->userInfo().at(kHTTPStatusCodeKey), std::to_string(c.status));
        }
        EXPECT_TRUE(outcome_.name.isNull() && outcome_.streamKey.isNull());
        EXPECT_EQ(twitch_.requestsTo(QStringLiteral("/helix/streams/key")).size() - keysBefore,
                  c.keyRequests);
        expectDismissed();
        EXPECT_EQ(outcome_.calls, 1);
    }
}

// Cancel while the user's answer is on its way: the answer that comes later is dropped.
TEST_F(TwitchLogin, AnAnswerAfterCancelIsDropped) {
    // The fake holds its answer to /helix/users until release, leaving the request in flight.
    twitch_.held = QStringList{QStringLiteral("/helix/users")};
    open();
    click("authorize");
    // Waits until the fake has received the users request, so the cancel below happens while its
    // answer is pending.
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return !twitch_.requestsTo(QStringLiteral("/helix/users")).isEmpty(); },
        kLoadTimeoutMs));
    auto *cancel = window_->findChild<QToolButton *>(QStringLiteral("twitch-login-cancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitForOutcome());
    ASSERT_TRUE(outcome_.error);
    EXPECT_EQ(outcome_.error->code(), -1890);
    expectDismissed();

    // The held users answer is now sent to a login that no longer exists.
    twitch_.release();
    // Nothing is to happen now; a few turns of the loop give it the chance to go wrong.
    QTest::qWait(300);
    EXPECT_EQ(outcome_.calls, 1);
    // The dropped answer must not lead on to a stream-key request.
    EXPECT_TRUE(twitch_.requestsTo(QStringLiteral("/helix/streams/key")).isEmpty());
}

TEST_F(TwitchLogin, CancelWithoutACompletionStillDismisses) {
    // No completion block is installed, so only the window's going is checked.
    open(/*withCompletion=*/false);
    auto *cancel = window_->findChild<QToolButton *>(QStringLiteral("twitch-login-cancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    expectDismissed();
}

TEST_F(TwitchLogin, ClosingTheWindowIsACancel) {
    open();
    // Closing the window, not the cancel button, must end the login with the same cancel error.
    window_->close();
    ASSERT_TRUE(waitForOutcome());
    ASSERT_TRUE(outcome_.error);
    EXPECT_EQ(outcome_.error->code(), -1890);
    expectDismissed();
    EXPECT_EQ(outcome_.calls, 1);
}

TEST_F(TwitchLogin, TheOverlayBlocksTheLoginWhileAPageLoads) {
    // Holding the authorisation page keeps the first load unfinished, so the overlay can be seen
    // in place.
    twitch_.held = QStringList{QStringLiteral("/oauth2/authorize")};
    open(true, /*waitForPage=*/false);
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return !twitch_.requestsTo(QStringLiteral("/oauth2/authorize")).isEmpty(); },
        kLoadTimeoutMs));
    // The overlay may appear a little after the request reaches the fake, so it is awaited.
    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::isVisible(); }));
    EXPECT_EQ(ProgressOverlay::state(), ProgressOverlay::State::Spinner);
    EXPECT_EQ(ProgressOverlay::maskType(), ProgressOverlay::MaskType::Clear);
    ASSERT_TRUE(ProgressOverlay::current());
    EXPECT_EQ(ProgressOverlay::current()->window(), window_.data())
        << "over the login, not the window behind it";

    twitch_.release();
    ASSERT_TRUE(loaded_->wait(kLoadTimeoutMs));
    EXPECT_TRUE(qttest::waitUntil([] { return !ProgressOverlay::isVisible(); }));
    // Once the page has loaded and the overlay hides, it no longer has a container.
    EXPECT_EQ(ProgressOverlay::container(), nullptr) << "the presenter's window gets it back";
}

TEST_F(TwitchLogin, WithoutAClientIdItSaysSoAndAsksNothing) {
    // Rewritten before open, so the login reads a configuration without a client id.
    writeConfiguration(QString());
    open();
    const QString text =
        evaluate(view_, QStringLiteral("document.body.innerText")).value_or(QString());
    EXPECT_TRUE(text.contains(QStringLiteral("Twitch login is not set up"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("twitch_client_id")));
    // Without a client id the login contacts the fake not at all, not even for the authorisation
    // page.
    EXPECT_TRUE(twitch_.requests().isEmpty());
    screenshot(QStringLiteral("twitch-login-not-set-up"));
}

// The token from a redirect's fragment: the second part of the first "access_token" piece.
TEST(TwitchLoginToken, ComesFromTheFragment) {
    // Examples as parsed: "access_token=a=b" gives "a", "access_token=" gives null rather than
    // empty, and a token in the query part gives null because only the fragment is read.
    const struct {
        const char *url;
        const char *token;  // null: none
    } cases[] = {
        {"http://localhost/auth#access_token=abc123&scope=channel%3Aread%3Astream_key"
         "&token_type=bearer",
         "abc123"},
        {"http://localhost/auth#scope=x&token_type=bearer&access_token=tok", "tok"},
        {"http://localhost/auth#access_token=a=b", "a"},
        {"http://localhost/auth#access_token=", nullptr},
        {"http://localhost/auth#access_token", nullptr},
        {"http://localhost/auth#scope=x&token_type=bearer", nullptr},
        {"http://localhost/auth?access_token=inquery", nullptr},
        {"http://localhost/auth?error=access_denied&error_description=denied", nullptr},
        {"http://localhost/auth", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const QString token = TwitchLoginController::parseAccessTokenFromUrl(QUrl(c.url));
        // A null expected token requires a null QString, not just an empty one.
        if (c.token == nullptr) {
            EXPECT_TRUE(token.isNull()) << token.toStdString();
        } else {
            EXPECT_EQ(token, QLatin1String(c.token));
        }
    }
}

// As root the web engine runs only with its sandbox switched off by the user; the flags are
// read as the engine splits them.
TEST(TwitchLoginWebEngine, StartsAsRootOnlyWithTheSandboxSwitchedOff) {
    // asRoot is the result expected for uid 0. For example, "--disable-gpu\t--no-sandbox" is false
    // because a tab does not separate flags there, and "--no-sandboxes" is false because only the
    // exact flag counts.
    const struct {
        const char *disableSandbox;  // null: unset
        const char *chromiumFlags;   // null: unset
        bool asRoot;
    } cases[] = {
        {nullptr, nullptr, false},
        {"", nullptr, false},
        {"0", nullptr, false},
        {"1", nullptr, true},
        {"yes", nullptr, true},
        {"0", "--no-sandbox", true},
        {nullptr, "--disable-gpu --no-sandbox", true},
        {nullptr, "  --no-sandbox  ", true},
        {nullptr, "\"--no-sandbox\"", true},
        {nullptr, "--disable-gpu", false},
        {nullptr, "", false},
        {nullptr, "--no-sandboxes", false},
        {nullptr, "--disable-gpu\t--no-sandbox", false},
        {nullptr, "\"--disable-gpu --no-sandbox\"", false},
        {nullptr, "-- --no-sandbox", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "QTWEBENGINE_DISABLE_SANDBOX="
                                          << (c.disableSandbox ? c.disableSandbox : "(unset)")
                                          << " QTWEBENGINE_CHROMIUM_FLAGS="
                                          << (c.chromiumFlags ? c.chromiumFlags : "(unset)"));
        QProcessEnvironment environment;
        if (c.disableSandbox) {
            environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"),
                               QString::fromUtf8(c.disableSandbox));
        }
        if (c.chromiumFlags) {
            environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                               QString::fromUtf8(c.chromiumFlags));
        }
        // Uid 0 is root, so only here do the variables decide the result.
        EXPECT_EQ(TwitchLoginController::webEngineMayStart(0, environment), c.asRoot);
        // For uid 1000 the result is true with every environment in the table.
        EXPECT_TRUE(TwitchLoginController::webEngineMayStart(1000, environment));
    }
}

// A redirect address with a query of its own stays one value of the authorisation address.
TEST(TwitchLoginAddress, EncodesEveryValue) {
    AppConfiguration configuration;
    configuration.twitchAuthBaseUrl = QUrl(QStringLiteral("https://id.twitch.tv"));
    configuration.twitchClientId = QStringLiteral("abc123");
    // The redirect URI carries its own query, with x=1&y=2, that must not become part of the outer
    // query.
    configuration.twitchRedirectUri = QUrl(QStringLiteral("https://maker.example/auth?x=1&y=2"));
    const QUrl url = TwitchLoginController::authorizationUrl(configuration);
    EXPECT_EQ(url.toString(QUrl::RemoveQuery),
              QStringLiteral("https://id.twitch.tv/oauth2/authorize"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
              QStringLiteral("https://maker.example/auth?x=1&y=2"));
    // If the '&' were not encoded, y would appear as a separate item.
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("y")));
    // Five items, and the first test checks the names response_type, client_id, redirect_uri,
    // scope and force_verify.
    EXPECT_EQ(query.queryItems().size(), 5);

    configuration.twitchClientId.clear();
    // With no client id there is no authorisation address at all.
    EXPECT_TRUE(TwitchLoginController::authorizationUrl(configuration).isEmpty());
}

}  // namespace
