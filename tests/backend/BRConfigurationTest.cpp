// The backend configuration file and the addresses the client accepts.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include "BackendTestServer.h"
#include "backend/BRConfiguration.h"
#include "backend/BRRestfulBrumla.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

const QByteArray kKey = "0123456789abcdef0123456789abcdef";
const QByteArray kSecret = "fedcba9876543210fedcba9876543210";

QByteArray configText(const QByteArray &baseUrl) {
    return "{\"api_key\":\"" + kKey + "\",\"api_secret\":\"" + kSecret + "\",\"base_url\":\"" +
           baseUrl + "\",\"agent_name\":\"pivora.example/Pivora\"}";
}

class BRConfigurationTest : public ::testing::Test {
protected:
    // Writes the file with the mode; returns its path.
    QString write(const QByteArray &text, mode_t mode, const QString &name = "backend.json") {
        const QString path = folder_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    QTemporaryDir folder_;
};

TEST(BRServiceAddressTest, OnlyHTTPSOrLoopbackHTTPIsAccepted) {
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://api.pivora.example", true},
        {"https://api.pivora.example:8443/v1/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.8.9.10", true},
        {"http://localhost:9000/api", true},
        {"http://[::1]:9000", true},
        {"http://api.pivora.example", false},
        {"http://127.0.0.1.pivora.example", false},
        {"http://10.0.0.1", false},
        {"http://[::ffff:10.0.0.1]", false},
        {"https://user:password@api.pivora.example", false},
        {"https://", false},
        {"ftp://api.pivora.example", false},
        {"file:///etc/passwd", false},
        {"api.pivora.example", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BRRestfulBase::isAllowedServiceUrl(QUrl(QString::fromLatin1(c.url))), c.allowed)
            << c.url;
    }
}

TEST_F(BRConfigurationTest, APrivateFileGivesTheValues) {
    const QString path = write(configText("https://api.pivora.example/v1/"), 0600);
    QString reason;
    const std::optional<BRConfiguration> configuration = BRConfiguration::load(path, &reason);
    ASSERT_TRUE(configuration) << reason.toStdString();
    EXPECT_EQ(configuration->apiKey, QString::fromLatin1(kKey));
    EXPECT_EQ(configuration->apiSecret, QString::fromLatin1(kSecret));
    EXPECT_EQ(configuration->baseUrl, "https://api.pivora.example/v1/");
    EXPECT_EQ(configuration->agentName, "pivora.example/Pivora");
}

TEST_F(BRConfigurationTest, UnusableFilesAreRefusedWithTheirReason) {
    const struct {
        const char *name;
        QByteArray text;
        mode_t mode;
        const char *reasonPart;
    } cases[] = {
        {"readable by others", configText("https://a.example"), 0644, "chmod 600"},
        {"readable by the group", configText("https://a.example"), 0640, "chmod 600"},
        {"writable by the group", configText("https://a.example"), 0620, "chmod 600"},
        {"not JSON", "api_key=1", 0600, "not a JSON object"},
        {"an array", "[]", 0600, "not a JSON object"},
        {"no secret", R"({"api_key":"k","base_url":"https://a.example","agent_name":"a"})", 0600,
         "\"api_secret\""},
        {"a number for the key",
         R"({"api_key":1,"api_secret":"s","base_url":"https://a.example","agent_name":"a"})", 0600,
         "\"api_key\""},
        {"plain http elsewhere", configText("http://a.example"), 0600, "base_url"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.text, c.mode);
        QString reason;
        EXPECT_FALSE(BRConfiguration::load(path, &reason));
        EXPECT_TRUE(reason.contains(QLatin1String(c.reasonPart))) << reason.toStdString();
        EXPECT_FALSE(reason.contains(QString::fromLatin1(kKey)));
        EXPECT_FALSE(reason.contains(QString::fromLatin1(kSecret)));
    }

    QString reason;
    EXPECT_FALSE(BRConfiguration::load(folder_.filePath("absent.json"), &reason));
    EXPECT_TRUE(reason.contains(QLatin1String("no configuration file"))) << reason.toStdString();

    // A link is not followed, even to a private file.
    const QString target = write(configText("https://a.example"), 0600, "real.json");
    const QString link = folder_.filePath("link.json");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(BRConfiguration::load(link, &reason));
    EXPECT_FALSE(BRConfiguration::load(folder_.path(), &reason));
    const QString fifo = folder_.filePath("fifo.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(BRConfiguration::load(fifo, &reason));
    EXPECT_TRUE(reason.contains(QLatin1String("not a regular file"))) << reason.toStdString();
}

TEST_F(BRConfigurationTest, SetUpFromTheFileOrLogOnceThatRegistrationIsOff) {
    BackendTestServer server;
    {
        qttest::LogCapture log;
        BRRestfulBrumla::setupAPIKey({}, {}, {}, {}, {});
        EXPECT_FALSE(BRConfiguration::setupClient(folder_.filePath("absent.json")));
        EXPECT_FALSE(BRRestfulBase::isConfigured());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines().front().rfind("Backend registration is off: ", 0), 0u)
            << log.lines().front();
    }
    {
        qttest::LogCapture log;
        const QString path = write(configText(server.baseUrl().toString().toLatin1()), 0644);
        EXPECT_FALSE(BRConfiguration::setupClient(path));
        EXPECT_FALSE(BRRestfulBase::isConfigured());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines().front().find("chmod 600"), std::string::npos);
        EXPECT_EQ(log.lines().front().find(kKey.toStdString()), std::string::npos);
    }

    qttest::LogCapture log;
    const QString path = write(configText(server.baseUrl().toString().toLatin1()), 0600);
    ASSERT_TRUE(BRConfiguration::setupClient(path));
    EXPECT_TRUE(BRRestfulBase::isConfigured());
    EXPECT_TRUE(log.lines().empty());
    BRRestfulBrumla client;
    int calls = 0;
    client.POSTInClass(QStringLiteral("/installations/@"), BRResultClass(),
                       [&](auto &&...) { ++calls; });
    ASSERT_TRUE(qttest::waitUntil([&] { return calls > 0; }));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().headers.value("x-brumla-api-key"), kKey);
    EXPECT_EQ(server.requests().first().headers.value("accept"), "application/json");
}

TEST(BRConfigurationPathTest, TheFileSitsInTheUsersConfigFolder) {
    const QString path = BRConfiguration::defaultPath();
    EXPECT_TRUE(path.endsWith(QLatin1String("/pivora/backend.json")));
    EXPECT_TRUE(path.startsWith(qttest::sandboxRoot())) << path.toStdString();
}

}  // namespace
