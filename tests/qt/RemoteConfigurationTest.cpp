/*
 * Tests three parts that feed the program's settings. RemoteConfiguration fetches a JSON object
 * from an address and exposes its scalar members as texts. UsageAnalytics takes the remote address
 * from the application configuration file and asks the RemoteConfiguration given to
 * setRemoteConfiguration to fetch it. AppConfiguration::load reads that file and drops the values
 * it refuses. A local BackendTestServer answers each fetch with a chosen status, body and redirect
 * location, and records the requests it receives. Files are written with explicit permission bits
 * because load ignores a file that others may read.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/net/RemoteConfiguration.h"
#include "platform/qt/net/UsageAnalytics.h"
#include "tests/backend/BackendTestServer.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Creates the parent folders, replaces the file's content and then sets its mode, returning false
// if any of these steps fails so that callers can assert on it. The default mode 0600 makes the
// file owner-only, which load accepts.
bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0600) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Runs one fetch to its end; whether the document arrived.
bool fetchAndWait(RemoteConfiguration &configuration, const QUrl &address) {
    // The spy is attached before fetch so that a finished signal emitted at once, as for a refused
    // address, is still counted. The first argument of the first emission is the success flag.
    QSignalSpy finished(&configuration, &RemoteConfiguration::finished);
    configuration.fetch(address);
    if (!qttest::waitUntil([&] { return finished.count() > 0; })) {
        ADD_FAILURE() << "no answer from the remote configuration";
        return false;
    }
    return finished.first().first().toBool();
}

TEST(RemoteConfigurationTest, ParametersAreAbsentUntilTheDocumentArrivesThenReadAsTexts) {
    BackendTestServer server;
    server.setAnswer(200, R"({"OCEnableIA": "true", "OCNumPerBA": 5, "OCEnableBA": false,
                              "nested": {"a": 1}, "list": [1], "none": null})");
    RemoteConfiguration configuration;
    // Before any fetch, every parameter reads as a null string rather than as an empty one.
    EXPECT_TRUE(configuration.value(QStringLiteral("OCEnableIA")).isNull());

    QSignalSpy finished(&configuration, &RemoteConfiguration::finished);
    configuration.fetch(server.baseUrl().resolved(QUrl(QStringLiteral("/config.json"))));
    // fetch returns before the answer arrives: isFetching is true and values stay absent until
    // finished is emitted.
    EXPECT_TRUE(configuration.isFetching());
    EXPECT_TRUE(configuration.value(QStringLiteral("OCEnableIA")).isNull());
    ASSERT_TRUE(qttest::waitUntil([&] { return finished.count() > 0; }));
    EXPECT_TRUE(finished.first().first().toBool());

    // Scalar members become texts: the number 5 reads as "5", the boolean false as "false", and a
    // text member reads as written.
    EXPECT_EQ(configuration.value(QStringLiteral("OCEnableIA")), QStringLiteral("true"));
    EXPECT_EQ(configuration.value(QStringLiteral("OCNumPerBA")), QStringLiteral("5"));
    EXPECT_EQ(configuration.value(QStringLiteral("OCEnableBA")), QStringLiteral("false"));
    // Only texts, numbers and booleans are parameters.
    EXPECT_TRUE(configuration.value(QStringLiteral("nested")).isNull());
    EXPECT_TRUE(configuration.value(QStringLiteral("list")).isNull());
    EXPECT_TRUE(configuration.value(QStringLiteral("none")).isNull());
    // The fetch sends exactly one GET, to the path resolved from the server's base address.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, "GET");
    EXPECT_EQ(server.requests().first().path(), "/config.json");
}

TEST(RemoteConfigurationTest, AFailedFetchKeepsTheLastDocument) {
    BackendTestServer server;
    const QUrl address = server.baseUrl().resolved(QUrl(QStringLiteral("/c")));
    RemoteConfiguration configuration;
    server.setAnswer(200, R"({"OCEnableBA": "1"})");
    ASSERT_TRUE(fetchAndWait(configuration, address));

    // Each failure differs from a good answer in one way: an error status, a missing resource, a
    // body that is not JSON, JSON that is not an object, or a body over the size limit, where a 70
    // KiB value pushes the body past 64 KiB. In every case the earlier document's value "1" has to
    // survive.
    const struct {
        const char *what;
        int status;
        QByteArray body;
    } failures[] = {
        {"server error", 500, R"({"OCEnableBA": "0"})"},
        {"not found", 404, "{}"},
        {"not JSON", 200, "OCEnableBA=0"},
        {"a JSON array", 200, R"(["OCEnableBA"])"},
        {"larger than 64 KiB", 200, "{\"OCEnableBA\": \"" + QByteArray(70 * 1024, '0') + "\"}"},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.what);
        server.setAnswer(failure.status, failure.body);
        EXPECT_FALSE(fetchAndWait(configuration, address));
        // The value is checked after each failure in turn, so a failed fetch can never clear or
        // replace the last good document.
        EXPECT_EQ(configuration.value(QStringLiteral("OCEnableBA")), QStringLiteral("1"));
    }
    // Nothing listening.
    EXPECT_FALSE(fetchAndWait(configuration, BackendTestServer::refusingUrl()));
    // Even a connection that is refused outright keeps the last document.
    EXPECT_EQ(configuration.value(QStringLiteral("OCEnableBA")), QStringLiteral("1"));
}

TEST(RemoteConfigurationTest, OnlyHttpsOrLoopbackAddressesAreFetched) {
    BackendTestServer server;
    server.setAnswer(200, R"({"OCEnableIA": "1"})");
    RemoteConfiguration configuration;
    // A loopback address that carries a user name must be refused like the others, even though its
    // host and scheme are allowed.
    QUrl withUser = server.baseUrl();
    withUser.setUserName(QStringLiteral("someone"));
    // Plain http to a host that is not loopback, another scheme even on loopback, a file address,
    // an address with a user name and an empty address; each fetch must report failure.
    for (const QUrl &address : {QUrl(QStringLiteral("http://config.example/c.json")),
                                QUrl(QStringLiteral("ftp://127.0.0.1/c.json")),
                                QUrl(QStringLiteral("file:///etc/passwd")), withUser, QUrl()}) {
        SCOPED_TRACE(address.toString().toStdString());
        EXPECT_FALSE(fetchAndWait(configuration, address));
    }
    // Refusal happens before any request goes out, so the server sees nothing and no value is ever
    // set.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(configuration.value(QStringLiteral("OCEnableIA")).isNull());
}

TEST(RemoteConfigurationTest, RedirectsAreFollowedOnlyToAddressesThatMayBeFetched) {
    BackendTestServer target;
    target.setAnswer(200, R"({"OCEnableIA": "1"})");
    BackendTestServer server;
    RemoteConfiguration configuration;
    const QUrl address = server.baseUrl().resolved(QUrl(QStringLiteral("/c")));

    // A 302 answer that points at plain http on a host that is not loopback must be refused, and
    // the refusal is logged with the target address.
    server.setAnswer(302, "", "text/plain");
    server.setLocation("http://config.example/c.json");
    {
        qttest::LogCapture log;
        EXPECT_FALSE(fetchAndWait(configuration, address));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(),
                  "Remote configuration: refused redirect to http://config.example/c.json");
    }
    // The refused redirect leaves no document, so the parameter is still absent.
    EXPECT_TRUE(configuration.value(QStringLiteral("OCEnableIA")).isNull());

    // A redirect to a second loopback server is followed, and that server receives the request at
    // the redirected path.
    server.setLocation(target.baseUrl().toEncoded() + "/moved");
    EXPECT_TRUE(fetchAndWait(configuration, address));
    EXPECT_EQ(configuration.value(QStringLiteral("OCEnableIA")), QStringLiteral("1"));
    ASSERT_EQ(target.requests().size(), 1);
    EXPECT_EQ(target.requests().first().path(), "/moved");
}

// The program's remote configuration, fetched from the address of the application
// configuration file.
class UsageAnalyticsTest : public ::testing::Test {
protected:
    // The default file is removed before and after each test so that one test's address never
    // reaches the next. The fixture's configuration_ is handed to UsageAnalytics here, and
    // TearDown clears that setting before configuration_ is destroyed.
    void SetUp() override {
        QFile::remove(AppConfiguration::defaultPath());
        UsageAnalytics::setRemoteConfiguration(&configuration_);
    }
    void TearDown() override {
        UsageAnalytics::setRemoteConfiguration(nullptr);
        QFile::remove(AppConfiguration::defaultPath());
    }

    RemoteConfiguration configuration_;
};

TEST_F(UsageAnalyticsTest, NoConfiguredAddressFetchesNothingAndEveryParameterIsAbsent) {
    BackendTestServer server;
    server.setAnswer(200, R"({"OCEnableIA": "1"})");
    // Starting with an app key while no configuration file exists must not start a fetch, and so
    // every parameter stays absent.
    UsageAnalytics::startWithAppKey(QStringLiteral("0123456789abcdef01234567"));
    UsageAnalytics::updateOnlineConfig();
    EXPECT_FALSE(configuration_.isFetching());
    EXPECT_TRUE(UsageAnalytics::getConfigParams(QStringLiteral("OCEnableIA")).isNull());

    // A file that others may read names no address either.
    ASSERT_TRUE(writeFile(AppConfiguration::defaultPath(),
                          "{\"remote_config_url\": \"" + server.baseUrl().toEncoded() + "/c\"}",
                          0644));
    // The file written with mode 0644 is ignored, so no fetch starts and the server never gets a
    // request.
    UsageAnalytics::updateOnlineConfig();
    EXPECT_FALSE(configuration_.isFetching());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UsageAnalyticsTest, TheConfiguredAddressIsFetchedAndEveryCallReadsTheLatestDocument) {
    BackendTestServer server;
    server.setAnswer(200, R"({"OCEnableIA": "1"})");
    // Written with the default owner-only mode, so its address is accepted and fetched.
    ASSERT_TRUE(writeFile(AppConfiguration::defaultPath(),
                          "{\"remote_config_url\": \"" + server.baseUrl().toEncoded() + "/c\"}"));
    QSignalSpy finished(&configuration_, &RemoteConfiguration::finished);
    UsageAnalytics::updateOnlineConfig();
    // Waiting on the count of finished emissions, rather than on isFetching, makes sure each value
    // is read only after its own fetch has ended.
    ASSERT_TRUE(qttest::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(UsageAnalytics::getConfigParams(QStringLiteral("OCEnableIA")), QStringLiteral("1"));

    server.setAnswer(200, R"({"OCEnableIA": "0"})");
    // The second call fetches again, and getConfigParams then gives the second document's value in
    // place of the first.
    UsageAnalytics::updateOnlineConfig();
    ASSERT_TRUE(qttest::waitUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(UsageAnalytics::getConfigParams(QStringLiteral("OCEnableIA")), QStringLiteral("0"));
}

// A folder for the configuration file of each test.
class AppConfigurationTest : public ::testing::Test {
protected:
    // QTemporaryDir removes the folder and its files when the fixture ends. path is built from
    // folder, which is declared first and so is initialised first.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("app.json"));
};

TEST_F(AppConfigurationTest, ValuesComeFromAPrivateFileAndUnsafeOnesAreDropped) {
    const struct {
        const char *what;
        QByteArray json;
        mode_t mode;
        const char *configUrl;
        const char *handle;
        const char *packagePage;
    } cases[] = {
        {"every value", R"({"remote_config_url": "https://config.example/pivora.json",
            "twitter_handle": "@maker", "package_host": "repo.example",
            "support_email": "help@example"})",
         0600, "https://config.example/pivora.json", "@maker",
         "http://repo.example/onepackage.php?bundleid=tv.taldor.rec"},
        {"loopback http", R"({"remote_config_url": "http://127.0.0.1:8080/c"})", 0600,
         "http://127.0.0.1:8080/c", "", ""},
        {"plain http elsewhere", R"({"remote_config_url": "http://config.example/c"})", 0600, "",
         "", ""},
        {"a host with a path",
         R"({"package_host": "repo.example/evil?x=", "twitter_handle": "@m"})", 0600, "", "@m", ""},
        {"readable by others", R"({"remote_config_url": "https://config.example/c"})", 0644, "", "",
         ""},
        {"not an object", R"(["https://config.example/c"])", 0600, "", "", ""},
    };
    // The cases cover every value accepted; plain http allowed only for a loopback host; a package
    // host with a path or query dropped while the handle from the same file is kept; a file
    // readable by others giving nothing at all; and a top-level array giving nothing.
    // packagePageUrl is built from the accepted package host with a fixed path and query, and is
    // empty when no host was accepted.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.json, c.mode));
        const AppConfiguration configuration = AppConfiguration::load(path);
        EXPECT_EQ(configuration.remoteConfigUrl.toString(), QLatin1String(c.configUrl));
        EXPECT_EQ(configuration.twitterHandle, QLatin1String(c.handle));
        EXPECT_EQ(configuration.packagePageUrl().toString(), QLatin1String(c.packagePage));
    }
    // A missing file gives empty values instead of failing.
    const AppConfiguration none = AppConfiguration::load(folder.filePath(QStringLiteral("absent")));
    EXPECT_TRUE(none.remoteConfigUrl.isEmpty());
    EXPECT_TRUE(none.packagePageUrl().isEmpty());
}

TEST_F(AppConfigurationTest, StartUpValuesAndTheTwitterPageOnlyAsAWebPage) {
    const struct {
        const char *twitterUrl;
        const char *expected;
    } pages[] = {
        {"https://twitter.example/maker", "https://twitter.example/maker"},
        {"http://twitter.example/maker", ""},
        {"file:///etc/passwd", ""},
        {"https:///no-host", ""},
        {"", ""},
    };
    // twitterUrl is kept only when it is https with a host; plain http, a file address, a missing
    // host and an empty value all leave it empty. The app key and ad unit id are read the same way
    // in every case.
    for (const auto &page : pages) {
        SCOPED_TRACE(page.twitterUrl);
        const QByteArray json = QByteArray(R"({"analytics_app_key": "0123456789abcdef01234567",
            "ad_unit_id": "unit-7", "twitter_url": ")") +
                                page.twitterUrl + "\"}";
        ASSERT_TRUE(writeFile(path, json, 0600));
        const AppConfiguration configuration = AppConfiguration::load(path);
        EXPECT_EQ(configuration.analyticsAppKey, QLatin1String("0123456789abcdef01234567"));
        EXPECT_EQ(configuration.adUnitId, QLatin1String("unit-7"));
        EXPECT_EQ(configuration.twitterUrl.toString(), QLatin1String(page.expected));
    }
}

TEST_F(AppConfigurationTest, TwitchValuesHaveSafeDefaultsAndRefusedOnesAreDropped) {
    const struct {
        const char *what;
        QByteArray json;
        const char *clientId;
        const char *redirect;
        const char *authBase;
        const char *apiBase;
    } cases[] = {
        {"nothing set", "{}", "", "", "https://id.twitch.tv", "https://api.twitch.tv"},
        {"every value",
         R"({"twitch_client_id": "abc123", "twitch_redirect_uri": "https://maker.example/auth",
             "twitch_auth_base": "https://id.example", "twitch_api_base": "https://api.example"})",
         "abc123", "https://maker.example/auth", "https://id.example", "https://api.example"},
        {"loopback for tests",
         R"({"twitch_redirect_uri": "http://localhost:9/auth",
             "twitch_auth_base": "http://127.0.0.1:8080", "twitch_api_base": "http://[::1]:8081"})",
         "", "http://localhost:9/auth", "http://127.0.0.1:8080", "http://[::1]:8081"},
        {"refused values",
         R"({"twitch_client_id": "abc&scope=more", "twitch_redirect_uri": "http://maker.example/auth",
             "twitch_auth_base": "http://id.example", "twitch_api_base": "https://u:p@api.example"})",
         "", "", "https://id.twitch.tv", "https://api.twitch.tv"},
    };
    // Both base addresses fall back to fixed https defaults when they are absent or refused, while
    // the client id and the redirect fall back to empty. Plain http is allowed for loopback hosts,
    // including the IPv6 one; a client id with query characters, plain http elsewhere and a base
    // with user info are refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path, c.json, 0600));
        const AppConfiguration configuration = AppConfiguration::load(path);
        EXPECT_EQ(configuration.twitchClientId, QLatin1String(c.clientId));
        EXPECT_EQ(configuration.twitchRedirectUri.toString(), QLatin1String(c.redirect));
        EXPECT_EQ(configuration.twitchAuthBaseUrl.toString(), QLatin1String(c.authBase));
        EXPECT_EQ(configuration.twitchApiBaseUrl.toString(), QLatin1String(c.apiBase));
    }
    // A missing file gives the same defaults as an empty object.
    const AppConfiguration none = AppConfiguration::load(folder.filePath(QStringLiteral("absent")));
    EXPECT_TRUE(none.twitchClientId.isEmpty());
    EXPECT_EQ(none.twitchApiBaseUrl.toString(), QStringLiteral("https://api.twitch.tv"));
}

}  // namespace
