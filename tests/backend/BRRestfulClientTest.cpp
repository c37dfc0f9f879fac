// The REST client against a real HTTP server on a loopback port.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "BackendTestServer.h"
#include "backend/BRDeviceFacts.h"
#include "backend/BRInstallation.h"
#include "backend/BRRestfulBrumla.h"
#include "backend/BRUser.h"
#include "media/VAssetMetadata.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/json/JSONKeyMapper.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kSecret = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kAgent = QStringLiteral("pivora.example/Pivora");

// What one request's completion reported, and how often it was called.
struct Outcome {
    int calls = 0;
    std::shared_ptr<HTTPDataTask> task;
    QVariant result;
    std::optional<QJsonObject> meta;
    ErrorPtr error;

    BRRestfulCompletion completion() {
        return [this](const std::shared_ptr<HTTPDataTask> &t, const QVariant &r,
                      const std::optional<QJsonObject> &m, const ErrorPtr &e) {
            ++calls;
            task = t;
            result = r;
            meta = m;
            error = e;
        };
    }
};

// The error a case expects: none, the mapper's, or the client's -103.
enum class Expect { None, Mapper, InvalidData };

QByteArray json(const char *text) {
    return QByteArray(text);
}

class BRRestfulClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpFor(server_.baseUrl().toString());
        JSONKeyMapper::useSnakeCaseKeys();
    }
    void TearDown() override { JSONKeyMapper::usePropertyNames(); }

    void setUpFor(const QString &baseUrl) {
        BRRestfulBrumla::setupAPIKey(kKey, kSecret, baseUrl, QStringLiteral("application/json"),
                                     kAgent);
        client_ = std::make_shared<BRRestfulBrumla>();
    }

    // Runs the event loop until the outcome has its completion, then until a later request to
    // the same server has been answered, so that a second completion would have shown.
    bool finish(Outcome &outcome) {
        if (!qttest::waitUntil([&] { return outcome.calls > 0; })) {
            return false;
        }
        Outcome later;
        BRRestfulBrumla probe;
        probe.GETInClass(QStringLiteral("/settle"), BRResultClass(), later.completion());
        return qttest::waitUntil([&] { return later.calls > 0; });
    }

    const BackendTestServer::Request &lastRequest() const { return server_.requests().last(); }

    BackendTestServer server_;
    std::shared_ptr<BRRestfulBrumla> client_;
};

TEST_F(BRRestfulClientTest, InstallationPostCarriesTheServiceHeadersAndAJSONBody) {
    BRInstallation installation;
    installation.setToken(QStringLiteral("TOKEN-1"));
    Outcome outcome;
    client_->POSTModelInClass(QStringLiteral("/installations/@"), &installation, BRResultClass(),
                              outcome.completion());
    ASSERT_TRUE(finish(outcome));

    ASSERT_GE(server_.requests().size(), 1);
    const BackendTestServer::Request &request = server_.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/installations/");
    EXPECT_EQ(request.headers.value("accept"), "application/json");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("x-brumla-api-key"), kKey.toUtf8());
    EXPECT_EQ(request.headers.value("x-brumla-api-secret"), kSecret.toUtf8());
    EXPECT_TRUE(request.headers.value("user-agent").startsWith(kAgent.toUtf8() + "/1.0.0 ("))
        << request.headers.value("user-agent").constData();
    EXPECT_FALSE(request.headers.contains("x-brumla-user-id"));
    EXPECT_FALSE(request.headers.contains("x-brumla-user-token"));
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), QJsonObject({{"token", "TOKEN-1"}}));

    // No result class: nothing is read out of the answer.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_NE(outcome.task, nullptr);
    EXPECT_FALSE(outcome.result.isValid());
    EXPECT_FALSE(outcome.meta);
    EXPECT_EQ(outcome.error, nullptr);
}

TEST_F(BRRestfulClientTest, UserHeadersAreSentWhileSet) {
    client_->updateUserID(QStringLiteral("user-7"), QStringLiteral("user-token-7"));
    Outcome first;
    client_->GETInClass(QStringLiteral("/me"), BRResultClass(), first.completion());
    ASSERT_TRUE(finish(first));
    const BackendTestServer::Request withUser = server_.requests().first();
    EXPECT_EQ(withUser.headers.value("x-brumla-user-id"), "user-7");
    EXPECT_EQ(withUser.headers.value("x-brumla-user-token"), "user-token-7");
    // Every request carries the JSON content type, GET included.
    EXPECT_EQ(withUser.headers.value("content-type"), "application/json");

    // An empty id still counts as set; a token of none is not sent.
    client_->updateUserID(QString(""), std::nullopt);
    Outcome second;
    const qsizetype before = server_.requests().size();
    client_->GETInClass(QStringLiteral("/me"), BRResultClass(), second.completion());
    ASSERT_TRUE(finish(second));
    const BackendTestServer::Request withEmptyId = server_.requests().at(before);
    EXPECT_TRUE(withEmptyId.headers.contains("x-brumla-user-id"));
    EXPECT_EQ(withEmptyId.headers.value("x-brumla-user-id"), "");
    EXPECT_FALSE(withEmptyId.headers.contains("x-brumla-user-token"));
}

TEST_F(BRRestfulClientTest, TheAgentIsMadeOnceAndAcceptIsReadPerRequest) {
    auto fake = std::make_shared<FakeDevice>();
    fake->name = QStringLiteral("Linux");
    fake->modelName = QStringLiteral("Workstation");
    qttest::ScopedService<Device, FakeDevice> device(fake);
    setUpFor(server_.baseUrl().toString());
    const QString agent =
        kAgent +
        QStringLiteral("/1.0.0 (Linux %1, Workstation)").arg(BRDeviceFacts::systemVersion());
    EXPECT_EQ(client_->userAgent(), agent);
    EXPECT_EQ(client_->apiKey(), kKey);

    // A later set-up changes Accept for the client already made, and nothing else.
    BRRestfulBrumla::setupAPIKey(
        QStringLiteral("other-key"), QStringLiteral("other-secret"), server_.baseUrl().toString(),
        QStringLiteral("application/vnd.pivora+json"), QStringLiteral("other-agent"));
    Outcome outcome;
    client_->GETInClass(QStringLiteral("/me"), BRResultClass(), outcome.completion());
    ASSERT_TRUE(finish(outcome));
    const BackendTestServer::Request request = server_.requests().first();
    EXPECT_EQ(request.headers.value("accept"), "application/vnd.pivora+json");
    EXPECT_EQ(request.headers.value("user-agent"), agent.toUtf8());
    EXPECT_EQ(request.headers.value("x-brumla-api-key"), kKey.toUtf8());
    EXPECT_EQ(request.headers.value("x-brumla-api-secret"), kSecret.toUtf8());
}

TEST_F(BRRestfulClientTest, PathTemplateTakesTheIdInEveryPlace) {
    const struct {
        QString base;
        QString path;
        QString id;
        QByteArray sent;
    } cases[] = {
        {"", "/installations/@", QString(), "/installations/"},
        {"", "/users/@/friends/@", "42", "/users/42/friends/42"},
        {"", "/users/@/friends/@", QString(), "/users//friends/"},
        {"", "/plain", "42", "/plain"},
        // An id is one path segment: it cannot climb, add a query or cut the path.
        {"", "/users/@", "a/../b?c#d", "/users/a%2F..%2Fb%3Fc%23d"},
        // Relative paths go under the base's path, absolute ones replace it.
        {"/api/v1/", "users/@", "9", "/api/v1/users/9"},
        {"/api/v1/", "/users/@", "9", "/users/9"},
    };
    for (const auto &c : cases) {
        setUpFor(server_.baseUrl().toString() + c.base);
        Outcome outcome;
        const qsizetype before = server_.requests().size();
        client_->GETByIdInClass(c.path, c.id, BRResultClass(), outcome.completion());
        ASSERT_TRUE(finish(outcome)) << c.path.toStdString();
        ASSERT_GT(server_.requests().size(), before);
        EXPECT_EQ(server_.requests().at(before).target, c.sent) << c.path.toStdString();
    }
}

TEST_F(BRRestfulClientTest, ParametersGoInTheQueryForGETAndDELETEAndInTheBodyOtherwise) {
    const QJsonObject parameters{
        {"b", "x y"}, {"a", 1}, {"flag", true}, {"list", QJsonArray{1, 2}}};
    const QByteArray query = "a=1&b=x%20y&flag=1&list%5B%5D=1&list%5B%5D=2";
    const struct {
        QByteArray method;
        bool inQuery;
    } verbs[] = {
        {"GET", true}, {"DELETE", true}, {"POST", false}, {"PUT", false}, {"PATCH", false}};
    for (const auto &verb : verbs) {
        int successes = 0;
        const auto success = [&](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) {
            ++successes;
        };
        const auto failure = [](const std::shared_ptr<HTTPDataTask> &, const ErrorPtr &) {};
        const QString path = QStringLiteral("/things");
        std::shared_ptr<HTTPDataTask> task;
        if (verb.method == "GET") {
            task = client_->GET(path, parameters, success, failure);
        } else if (verb.method == "DELETE") {
            task = client_->DELETE(path, parameters, success, failure);
        } else if (verb.method == "POST") {
            task = client_->POST(path, parameters, success, failure);
        } else if (verb.method == "PUT") {
            task = client_->PUT(path, parameters, success, failure);
        } else {
            task = client_->PATCH(path, parameters, success, failure);
        }
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->method(), verb.method);
        ASSERT_TRUE(qttest::waitUntil([&] { return successes == 1; })) << verb.method.constData();
        const BackendTestServer::Request &request = lastRequest();
        EXPECT_EQ(request.method, verb.method);
        if (verb.inQuery) {
            EXPECT_EQ(request.query(), query) << verb.method.constData();
            EXPECT_TRUE(request.body.isEmpty());
        } else {
            EXPECT_EQ(request.path(), "/things");
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), parameters);
        }
        EXPECT_EQ(request.headers.value("x-brumla-api-secret"), kSecret.toUtf8());
    }
}

TEST_F(BRRestfulClientTest, EnvelopeIsReadIntoTheResultClass) {
    const struct {
        const char *name;
        QByteArray answer;
        // Ids of the users in the result, "-" for no result.
        QStringList ids;
        bool list;
        std::optional<QJsonObject> meta;
        // Expected error: none, the mapper's, or one of the client's codes.
        Expect error;
    } cases[] = {
        {"one record",
         json(R"({"meta":{"n":1},"user":{"id":"1","email":"a@x"}})"),
         {"1"},
         false,
         QJsonObject{{"n", 1}},
         Expect::None},
        {"a list",
         json(R"({"meta":{},"users":[{"id":"1","email":"a"},{"id":"2","email":"b"}]})"),
         {"1", "2"},
         true,
         QJsonObject{},
         Expect::None},
        {"a list with a bad item",
         json(R"({"users":[{"id":"1","email":"a"},{"id":"2"},{"id":"3","email":"c"}]})"),
         {"1", "3"},
         true,
         std::nullopt,
         Expect::Mapper},
        {"a bad record",
         json(R"({"meta":{},"user":{"id":"1"}})"),
         {},
         false,
         QJsonObject{},
         Expect::Mapper},
        {"meta only",
         json(R"({"meta":{"page":2}})"),
         {},
         false,
         QJsonObject{{"page", 2}},
         Expect::InvalidData},
        {"meta that is not an object",
         json(R"({"meta":[1],"user":{"id":"5","email":"e"}})"),
         {"5"},
         false,
         std::nullopt,
         Expect::None},
        {"data that is text",
         json(R"({"meta":{},"user":"nobody"})"),
         {},
         false,
         QJsonObject{},
         Expect::InvalidData},
        {"data that is null",
         json(R"({"user":null})"),
         {},
         false,
         std::nullopt,
         Expect::InvalidData},
        {"data that is a number",
         json(R"({"count":3})"),
         {},
         false,
         std::nullopt,
         Expect::InvalidData},
        {"an array at the top",
         json(R"([{"id":"1","email":"a"}])"),
         {},
         false,
         std::nullopt,
         Expect::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_.setAnswer(200, c.answer);
        Outcome outcome;
        client_->GETInClass(QStringLiteral("/users"), BRResultClass::of<BRUser>(),
                            outcome.completion());
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_NE(outcome.task, nullptr);
        EXPECT_EQ(outcome.meta, c.meta);
        QStringList ids;
        if (c.list) {
            ASSERT_TRUE(outcome.result.canConvert<QList<BRUser>>());
            for (const BRUser &user : outcome.result.value<QList<BRUser>>()) {
                ids.append(user.id().value_or(QString()));
            }
        } else if (outcome.result.isValid()) {
            ASSERT_TRUE(outcome.result.canConvert<BRUser>());
            ids.append(outcome.result.value<BRUser>().id().value_or(QString()));
        }
        EXPECT_EQ(ids, c.ids);
        switch (c.error) {
            case Expect::None:
                EXPECT_EQ(outcome.error, nullptr);
                break;
            case Expect::Mapper:
                ASSERT_NE(outcome.error, nullptr);
                EXPECT_EQ(outcome.error->domain(), kJSONModelErrorDomain);
                break;
            case Expect::InvalidData:
                ASSERT_NE(outcome.error, nullptr);
                EXPECT_EQ(outcome.error->domain(), BRRestfulBase::kErrorDomain);
                EXPECT_EQ(outcome.error->code(), -103);
                EXPECT_EQ(outcome.error->userInfo().at("error"), "Invalid response data");
                break;
        }
    }
}

TEST_F(BRRestfulClientTest, RecordsAreReadWithSnakeCaseKeysAndTheDateText) {
    server_.setAnswer(200, json(R"({"meta":{},"user":{"id":"1","email":"a@x",)"
                                R"("created_at":"2015-11-27T10:15:30.123+0000"}})"));
    Outcome outcome;
    client_->GETByIdInClass(QStringLiteral("/users/@"), QStringLiteral("1"),
                            BRResultClass::of<BRUser>(), outcome.completion());
    ASSERT_TRUE(finish(outcome));
    ASSERT_EQ(outcome.error, nullptr);
    const BRUser user = outcome.result.value<BRUser>();
    ASSERT_TRUE(user.createdAt());
    EXPECT_EQ(*user.createdAt(), QDateTime(QDate(2015, 11, 27), QTime(10, 15, 30, 123), Qt::UTC));
}

TEST_F(BRRestfulClientTest, AResultClassThatIsNoRecordGivesInvalidClassType) {
    server_.setAnswer(200, json(R"({"meta":{"n":1},"user":{"id":"1","email":"a"}})"));
    Outcome outcome;
    client_->POSTInClass(QStringLiteral("/users"), BRResultClass::of<VAssetMetadata>(),
                         outcome.completion());
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), "BRRestfulDomain");
    EXPECT_EQ(outcome.error->code(), -102);
    EXPECT_EQ(outcome.error->userInfo().at("error"), "Invalid class type: VAssetMetadata");
    EXPECT_FALSE(outcome.result.isValid());
    EXPECT_FALSE(outcome.meta);
}

TEST_F(BRRestfulClientTest, NoPathCompletesAtOnceAndSendsNothing) {
    Outcome outcome;
    client_->POSTModelInClass(QString(), nullptr, BRResultClass::of<BRUser>(),
                              outcome.completion());
    // Before the call returned, with no task.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.task, nullptr);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), "BRRestfulDomain");
    EXPECT_EQ(outcome.error->code(), -101);
    EXPECT_EQ(outcome.error->userInfo(), (Error::UserInfo{{"Error", "Invalid parameters"}}));

    client_->GETInClass(QString(), BRResultClass(), nullptr);  // no completion: nothing at all
    Outcome settle;
    client_->GETInClass(QStringLiteral("/settle"), BRResultClass(), settle.completion());
    ASSERT_TRUE(qttest::waitUntil([&] { return settle.calls > 0; }));
    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests().first().target, "/settle");
    EXPECT_EQ(outcome.calls, 1);
}

TEST_F(BRRestfulClientTest, FailedAnswersTakeTheFailurePathUnread) {
    const struct {
        const char *name;
        int status;
        QByteArray contentType;
        QByteArray body;
        int code;
    } cases[] = {
        {"not found with a JSON body", 404, "application/json",
         json(R"({"meta":{},"user":{"id":"1","email":"a"}})"), kHTTPClientBadStatus},
        {"server error", 500, "text/plain", "boom", kHTTPClientBadStatus},
        {"not JSON", 200, "text/html", "<html></html>", kHTTPClientBadContentType},
        {"no content type", 200, "", "{}", kHTTPClientBadContentType},
        {"a body that does not parse", 200, "text/json", "{\"user\":", kHTTPClientBadBody},
        {"text/javascript is JSON", 200, "text/javascript; charset=utf-8", "{\"user\":{}}", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_.setAnswer({c.status, c.contentType, c.body});
        Outcome outcome;
        client_->GETInClass(QStringLiteral("/users"), BRResultClass::of<BRUser>(),
                            outcome.completion());
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome.calls, 1);
        ASSERT_NE(outcome.task, nullptr);
        EXPECT_EQ(outcome.task->statusCode(), c.status);
        if (c.code == 0) {
            // Read as an answer: the empty record lacks its required members.
            ASSERT_NE(outcome.error, nullptr);
            EXPECT_EQ(outcome.error->domain(), kJSONModelErrorDomain);
            continue;
        }
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_EQ(outcome.error->domain(), kHTTPClientErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.code);
        EXPECT_EQ(outcome.error->userInfo().at(kHTTPStatusCodeKey), std::to_string(c.status));
        EXPECT_EQ(outcome.error->userInfo().at(kHTTPResponseBodyKey), c.body.toStdString());
        EXPECT_FALSE(outcome.result.isValid());
        EXPECT_FALSE(outcome.meta);
    }
}

TEST_F(BRRestfulClientTest, ARefusedConnectionCompletesOnceWithTheTransportError) {
    setUpFor(BackendTestServer::refusingUrl().toString());
    Outcome outcome;
    client_->POSTModelInClass(QStringLiteral("/installations/@"), nullptr, BRResultClass(),
                              outcome.completion());
    ASSERT_TRUE(qttest::waitUntil([&] { return outcome.calls > 0; }));
    setUpFor(server_.baseUrl().toString());
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_NE(outcome.task, nullptr);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), kHTTPClientErrorDomain);
    EXPECT_EQ(outcome.error->code(), kHTTPClientTransportFailed);
}

TEST_F(BRRestfulClientTest, APUTThatFailsCallsTheFailureCallbackWithTheTask) {
    server_.setAnswer(409, json(R"({"error":"conflict"})"));
    int failures = 0;
    int successes = 0;
    std::shared_ptr<HTTPDataTask> failedTask;
    ErrorPtr failedError;
    const std::shared_ptr<HTTPDataTask> task = client_->PUT(
        QStringLiteral("/things/1"), QJsonObject{{"a", 1}},
        [&](const std::shared_ptr<HTTPDataTask> &, const QJsonValue &) { ++successes; },
        [&](const std::shared_ptr<HTTPDataTask> &t, const ErrorPtr &e) {
            ++failures;
            failedTask = t;
            failedError = e;
        });
    ASSERT_TRUE(qttest::waitUntil([&] { return failures > 0; }));
    EXPECT_EQ(failedTask, task);
    EXPECT_EQ(successes, 0);
    ASSERT_NE(failedError, nullptr);
    EXPECT_EQ(failedError->code(), kHTTPClientBadStatus);
    EXPECT_EQ(failedError->userInfo().at(kHTTPStatusCodeKey), "409");
}

TEST_F(BRRestfulClientTest, WithoutAUsableSetUpNothingIsSent) {
    const struct {
        const char *name;
        QString key;
        QString baseUrl;
    } cases[] = {
        {"plain http to another machine", kKey, QStringLiteral("http://backend.example")},
        {"no key", QString(), server_.baseUrl().toString()},
        {"not a URL", kKey, QStringLiteral("::nothing::")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BRRestfulBrumla::setupAPIKey(c.key, kSecret, c.baseUrl, QStringLiteral("application/json"),
                                     kAgent);
        EXPECT_FALSE(BRRestfulBase::isConfigured());
        BRRestfulBrumla unconfigured;
        EXPECT_FALSE(unconfigured.configured());
        Outcome outcome;
        unconfigured.POSTModelInClass(QStringLiteral("/installations/@"), nullptr, BRResultClass(),
                                      outcome.completion());
        EXPECT_EQ(outcome.calls, 0);  // later, like every answer
        ASSERT_TRUE(qttest::waitUntil([&] { return outcome.calls > 0; }));
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_EQ(outcome.error->code(), BRRestfulBase::kNotConfigured);
        EXPECT_EQ(outcome.task, nullptr);
        unconfigured.POSTInClass(QStringLiteral("/x"), BRResultClass(), nullptr);
    }
    setUpFor(server_.baseUrl().toString());
    Outcome settle;
    client_->GETInClass(QStringLiteral("/settle"), BRResultClass(), settle.completion());
    ASSERT_TRUE(qttest::waitUntil([&] { return settle.calls > 0; }));
    ASSERT_EQ(server_.requests().size(), 1);
}

TEST_F(BRRestfulClientTest, APathThatLeavesTheServiceIsNotSent) {
    BackendTestServer elsewhere;
    const QString paths[] = {
        elsewhere.baseUrl().toString() + QStringLiteral("/steal"),
        QStringLiteral("//127.0.0.1:%1/steal").arg(elsewhere.baseUrl().port()),
        QStringLiteral("http://backend.example/steal"),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        Outcome outcome;
        client_->GETInClass(path, BRResultClass(), outcome.completion());
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.task, nullptr);
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_EQ(outcome.error->code(), kHTTPClientInvalidRequest);
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(BRRestfulClientTest, SecretsNeverReachTheLog) {
    qttest::LogCapture log;
    client_->updateUserID(QStringLiteral("user-7"), QStringLiteral("user-token-secret"));
    server_.setAnswer(401, json(R"({"error":"denied"})"));
    Outcome outcome;
    client_->POSTModelInClass(QStringLiteral("/installations/@"), nullptr, BRResultClass(),
                              outcome.completion());
    ASSERT_TRUE(finish(outcome));
    BRRestfulBrumla::setupAPIKey(kKey, kSecret, QStringLiteral("http://backend.example"),
                                 QStringLiteral("application/json"), kAgent);
    for (const std::string &line : log.lines()) {
        for (const QString &secret : {kKey, kSecret, QStringLiteral("user-token-secret")}) {
            EXPECT_EQ(line.find(secret.toStdString()), std::string::npos) << line;
        }
    }
}

TEST_F(BRRestfulClientTest, TheSharedClientSwitchesTheProcessToSnakeCaseKeys) {
    JSONKeyMapper::usePropertyNames();
    const std::shared_ptr<BRRestfulBrumla> shared = BRRestfulBrumla::def();
    EXPECT_TRUE(JSONKeyMapper::isSnakeCase());
    EXPECT_EQ(BRRestfulBrumla::def(), shared);
    // The media records follow the same mapping.
    VAssetMetadata metadata;
    metadata.setStartPosition(1.5);
    EXPECT_TRUE(metadata.toDictionary().contains(QStringLiteral("start_position")));
}

}  // namespace
