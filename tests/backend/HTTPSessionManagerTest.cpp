// The HTTP session's own rules: the form encoding of parameters, the requests it refuses, the
// answers it cuts off, and the end of its network manager with the application.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>

#include "BackendTestServer.h"
#include "platform/qt/net/HTTPSessionManager.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

TEST(HTTPSessionManagerTest, ParametersAreFormEncodedInKeyOrder) {
    const struct {
        QJsonObject parameters;
        QString query;
    } cases[] = {
        {{}, ""},
        {{{"b", "2"}, {"a", "1"}}, "a=1&b=2"},
        {{{"q", "a b&c=d/é"}}, "q=a%20b%26c%3Dd%2F%C3%A9"},
        {{{"on", true}, {"off", false}, {"n", 2.5}, {"i", 7}}, "i=7&n=2.5&off=0&on=1"},
        {{{"none", QJsonValue::Null}}, "none"},
        {{{"user", QJsonObject{{"name", "x"}, {"tags", QJsonArray{"a", "b"}}}}},
         "user%5Bname%5D=x&user%5Btags%5D%5B%5D=a&user%5Btags%5D%5B%5D=b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTTPSessionManager::queryStringFromParameters(c.parameters), c.query)
            << c.query.toStdString();
    }
}

TEST(HTTPSessionManagerTest, RefusedRequestsAreNotSentAndFailLater) {
    BackendTestServer server;
    const struct {
        const char *name;
        QString headerValue;
        bool addressAllowed;
    } cases[] = {
        {"a header with a line break", QStringLiteral("x\r\nX-Injected: 1"), true},
        {"a header with a NUL", QStringLiteral("x") + QChar(0) + QStringLiteral("y"), true},
        {"an address the check refuses", QStringLiteral("fine"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = HTTPSessionManager::create(server.baseUrl());
        session->setValueForHTTPHeaderField(c.headerValue, QStringLiteral("X-Value"));
        session->setAddressCheck([&c](const QUrl &) { return c.addressAllowed; });
        int failures = 0;
        ErrorPtr error;
        const auto task = session->dataTask(
            "GET", QStringLiteral("/x"), std::nullopt,
            [](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) {},
            [&](const std::shared_ptr<HTTPDataTask> &, const ErrorPtr &e) {
                ++failures;
                error = e;
            });
        EXPECT_EQ(task, nullptr);
        EXPECT_EQ(failures, 0);
        ASSERT_TRUE(qttest::waitUntil([&] { return failures > 0; }));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), kHTTPClientErrorDomain);
        EXPECT_EQ(error->code(), kHTTPClientInvalidRequest);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HTTPSessionManagerTest, ACancelledRequestFailsOnce) {
    BackendTestServer server;
    const auto session = HTTPSessionManager::create(server.baseUrl());
    int successes = 0;
    int failures = 0;
    ErrorPtr error;
    const auto task = session->dataTask(
        "GET", QStringLiteral("/x"), std::nullopt,
        [&](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) { ++successes; },
        [&](const std::shared_ptr<HTTPDataTask> &, const ErrorPtr &e) {
            ++failures;
            error = e;
        });
    ASSERT_NE(task, nullptr);
    task->cancel();
    ASSERT_TRUE(qttest::waitUntil([&] { return failures + successes > 0; }));
    // A later request's answer shows that no second callback follows.
    int later = 0;
    session->dataTask(
        "GET", QStringLiteral("/y"), std::nullopt,
        [&](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) { ++later; },
        [&](const std::shared_ptr<HTTPDataTask> &, const ErrorPtr &) { ++later; });
    ASSERT_TRUE(qttest::waitUntil([&] { return later > 0; }));
    EXPECT_EQ(successes, 0);
    ASSERT_EQ(failures, 1);
    EXPECT_EQ(error->code(), kHTTPClientTransportFailed);
}

TEST(HTTPSessionManagerTest, AServerThatStallsFailsTheRequestOnceAfterTheTimeout) {
    using namespace std::chrono_literals;
    const struct {
        const char *name;
        // What the server writes once it has the request, and then nothing more.
        QByteArray written;
    } cases[] = {
        {"no answer at all", ""},
        {"the head of an answer but not its body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> held;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                held.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &c] {
                    socket->readAll();
                    if (!c.written.isEmpty()) {
                        socket->write(c.written);
                    }
                });
            }
        });

        const auto session = HTTPSessionManager::create(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
        EXPECT_GT(session->timeoutInterval(), 0ms);  // bounded unless told otherwise
        session->setTimeoutInterval(300ms);
        int successes = 0;
        int failures = 0;
        ErrorPtr error;
        const auto task = session->dataTask(
            "POST", QStringLiteral("/installations/"), QJsonObject{{"token", "T"}},
            [&](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) { ++successes; },
            [&](const std::shared_ptr<HTTPDataTask> &, const ErrorPtr &e) {
                ++failures;
                error = e;
            });
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(qttest::waitUntil([&] { return failures + successes > 0; }));
        // Longer than the timeout again, so that a second callback would have shown.
        QTest::qWait(600);
        EXPECT_EQ(successes, 0);
        ASSERT_EQ(failures, 1);
        EXPECT_EQ(error->domain(), kHTTPClientErrorDomain);
        EXPECT_EQ(error->code(), kHTTPClientTransportFailed);
        EXPECT_FALSE(held.isEmpty());
        qDeleteAll(held);
    }
}

TEST(HTTPSessionManagerTest, AnAnswerThatNeverEndsIsCutOff) {
    // The server declares a body far larger than any answer of the service and keeps sending.
    constexpr qint64 declared = 256LL * 1024 * 1024;
    const QByteArray chunk(1024 * 1024, ' ');
    qint64 sent = 0;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            held.append(socket);
            const auto more = [socket, &sent, &chunk] {
                while (sent < declared && socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() < 4 * chunk.size()) {
                    socket->write(chunk);
                    sent += chunk.size();
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
                socket->readAll();
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(declared) + "\r\n\r\n[");
                more();
            });
        }
    });

    const auto session = HTTPSessionManager::create(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())));
    int successes = 0;
    int failures = 0;
    ErrorPtr error;
    session->dataTask(
        "GET", QStringLiteral("/users"), std::nullopt,
        [&](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) { ++successes; },
        [&](const std::shared_ptr<HTTPDataTask> &, const ErrorPtr &e) {
            ++failures;
            error = e;
        });
    ASSERT_TRUE(qttest::waitUntil([&] { return failures + successes > 0; }, 30000));
    QTest::qWait(100);
    EXPECT_EQ(successes, 0);
    ASSERT_EQ(failures, 1);
    EXPECT_EQ(error->code(), kHTTPClientTransportFailed);
    // Cut off early, not read to the end.
    EXPECT_LT(sent, declared / 4);
    qDeleteAll(held);
}

TEST(HTTPSessionManagerTest, TheNetworkManagersThreadsEndBeforeTheApplicationObject) {
    // In a process of its own, as this one's application object lasts as long as the tests.
    EXPECT_EQ(qttest::runToEnd(QStringLiteral(PIVORA_NETWORK_END_PROBE), {}), 0);
}

}  // namespace
