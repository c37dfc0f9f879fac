// The backend's records: key mapping, required members, lists, dates, the current records and
// the installation token.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include "backend/BRConversion.h"
#include "backend/BRDevice.h"
#include "backend/BRDeviceFacts.h"
#include "backend/BRDownload.h"
#include "backend/BRInstallation.h"
#include "backend/BRParameter.h"
#include "backend/BRPurpose.h"
#include "backend/BRRecording.h"
#include "backend/BRUser.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/json/JSONKeyMapper.h"
#include "platform/qt/json/JSONValueTransformer.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

// A download record of a class of its own, to see that a new one keeps the class.
class BRTestDownload : public BRDownload {
    Q_GADGET
    BR_JSON_MODEL(BRTestDownload)
    Q_PROPERTY(std::optional<QString> mirror MEMBER mirror_)

public:
    std::optional<QString> mirror_;
};
PIVORA_JSON_MODEL_REGISTER(BRTestDownload)

namespace {

const QRegularExpression kTokenForm(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

class BRRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        JSONKeyMapper::useSnakeCaseKeys();
        BRJSONModel::installDateConversion();
    }
    void TearDown() override {
        JSONKeyMapper::usePropertyNames();
        JSONValueTransformer::useDefaultDateConversion();
        QLocale::setDefault(QLocale::system());
    }
};

TEST_F(BRRecordsTest, TheCurrentInstallationCarriesAppDeviceAndToken) {
    qttest::ScopedService<Device, FakeDevice> device(std::make_shared<FakeDevice>());
    NLUtility::setLockboxAppString(QString(), QLatin1String(BRInstallation::kInstallationTokenKey));
    const std::shared_ptr<BRInstallation> installation = BRInstallation::currentInstallation();
    ASSERT_NE(installation, nullptr);
    EXPECT_EQ(BRInstallation::currentInstallation(), installation);
    EXPECT_EQ(installation->app(), BRApp::me());
    EXPECT_EQ(installation->device(), BRDevice::currentDevice());

    // Before the push token: no "apn_token", no "user"; the app carries the bundle's facts.
    QJsonObject body = installation->toDictionary();
    EXPECT_TRUE(kTokenForm.match(body.value("token").toString()).hasMatch());
    EXPECT_FALSE(body.contains("apn_token"));
    EXPECT_FALSE(body.contains("user"));
    EXPECT_EQ(body.value("app").toObject(),
              QJsonObject({{"bundle_id", "tv.taldor.rec"}, {"version", "1.0.0"}}));
    const QJsonObject deviceBody = body.value("device").toObject();
    for (const char *key : {"manufacturer", "model", "os", "os_version", "os_locale",
                            "display_width", "display_height", "jailbroken"}) {
        EXPECT_TRUE(deviceBody.contains(QLatin1String(key))) << key;
    }
    EXPECT_FALSE(deviceBody.contains("network"));
    EXPECT_FALSE(deviceBody.contains("city"));
    EXPECT_TRUE(deviceBody.value("jailbroken").isBool());
    EXPECT_TRUE(deviceBody.value("display_width").isDouble());

    // What start-up fills in later shows in the next post of the same record.
    BRApp::updateMyself(QString(""), QStringLiteral("Pivora"), QStringLiteral("Pivora"),
                        QStringLiteral("https://pivora.example/download"));
    BRInstallation::updateCurrentInstallation(QStringLiteral("0A1B2C"));
    body = BRInstallation::currentInstallation()->toDictionary();
    EXPECT_EQ(body.value("apn_token").toString(), "0A1B2C");
    EXPECT_EQ(body.value("app").toObject(),
              QJsonObject({{"bundle_id", "tv.taldor.rec"},
                           {"version", "1.0.0"},
                           {"app_id", ""},
                           {"name", "Pivora"},
                           {"display_name", "Pivora"},
                           {"store_url", "https://pivora.example/download"}}));

    // A store address that is not a URL is left out.
    BRApp::updateMyself(QString(""), QStringLiteral("Pivora"), QStringLiteral("Pivora"),
                        QStringLiteral("http://exa mple.org/%zz"));
    EXPECT_FALSE(BRApp::me()->storeUrl());
    EXPECT_FALSE(BRApp::me()->toDictionary().contains("store_url"));
}

TEST_F(BRRecordsTest, NoneIsNullWhenRequiredAndLeftOutOtherwise) {
    BRDevice device;
    device.setModel(QStringLiteral("PC"));
    const QJsonObject object = device.toDictionary();
    ASSERT_TRUE(object.contains("manufacturer"));
    EXPECT_TRUE(object.value("manufacturer").isNull());
    EXPECT_FALSE(object.contains("network"));
    EXPECT_EQ(object.value("model").toString(), "PC");
    EXPECT_EQ(object.value("display_width").toInt(-1), 0);
    EXPECT_EQ(object.value("jailbroken"), QJsonValue(false));
}

TEST_F(BRRecordsTest, RequiredMembersDecideWhetherARecordImports) {
    const struct {
        const char *name;
        QJsonObject object;
        bool imports;
    } users[] = {
        {"complete", {{"id", "1"}, {"email", "a@x"}}, true},
        {"no email", {{"id", "1"}}, false},
        {"null email", {{"id", "1"}, {"email", QJsonValue::Null}}, false},
        {"null password", {{"id", "1"}, {"email", "a@x"}, {"password", QJsonValue::Null}}, true},
        {"an unknown member", {{"id", "1"}, {"email", "a@x"}, {"nickname", "x"}}, true},
        {"a date that does not convert", {{"id", "1"}, {"email", "a"}, {"created_at", 5}}, false},
    };
    for (const auto &c : users) {
        ErrorPtr error;
        const std::shared_ptr<BRUser> user = BRUser::initWithDictionary(c.object, &error);
        EXPECT_EQ(user != nullptr, c.imports) << c.name;
        EXPECT_EQ(error == nullptr, c.imports) << c.name;
    }
    ErrorPtr error;
    EXPECT_EQ(BRApp::initWithDictionary({{"version", "1"}}, &error), nullptr);
    EXPECT_NE(error, nullptr);
    EXPECT_NE(BRApp::initWithDictionary({{"bundle_id", "b"}, {"version", "1"}}), nullptr);
    EXPECT_EQ(BRInstallation::initWithDictionary({{"apn_token", "x"}}), nullptr);
    EXPECT_EQ(BRParameter::initWithDictionary({{"value", "x"}}), nullptr);
    EXPECT_NE(BRPurpose::initWithDictionary({}), nullptr);
}

TEST_F(BRRecordsTest, ABadItemOfAListIsSkipped) {
    const QJsonArray users{QJsonObject{{"id", "1"}, {"email", "a"}}, QJsonObject{{"id", "2"}},
                           QJsonObject{{"id", "3"}, {"email", "c"}}};
    ErrorPtr error;
    const QList<BRUser> imported = BRUser::arrayOfModelsFromDictionaries(users, &error);
    ASSERT_EQ(imported.size(), 2);
    EXPECT_EQ(imported[0].id(), "1");
    EXPECT_EQ(imported[1].id(), "3");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kJSONModelErrorDomain);

    // Nested lists too: the conversion keeps its good purposes and media.
    const QJsonObject conversion{
        {"command", "convert"},
        {"purposes", QJsonArray{QJsonObject{{"name", "a"}}, 7, QJsonObject{{"target", "t"}}}},
        {"medias", QJsonArray{QJsonObject{{"name", "clip"}}, QJsonObject{{"size", "big"}}}},
        {"installation_token", "T"}};
    const std::shared_ptr<BRConversion> read = BRConversion::initWithDictionary(conversion);
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->purposes());
    EXPECT_EQ(read->purposes()->size(), 2);
    ASSERT_TRUE(read->medias());
    ASSERT_EQ(read->medias()->size(), 1);
    EXPECT_EQ(read->medias()->first().name(), "clip");
    EXPECT_EQ(read->installationToken(), "T");
}

TEST_F(BRRecordsTest, DatesTravelAsUTCTextWhateverTheLocaleAndZone) {
    const QDateTime instant(QDate(2015, 11, 27), QTime(10, 15, 30, 123), Qt::UTC);
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    BRUser user;
    user.setId(QStringLiteral("1"));
    user.setEmail(QStringLiteral("a@x"));
    user.setCreatedAt(instant);
    // The same instant seen from another zone is written the same way.
    user.setUpdatedAt(instant.toTimeZone(QTimeZone(QByteArrayLiteral("Asia/Kolkata"))));
    const QJsonObject object = user.toDictionary();
    EXPECT_EQ(object.value("created_at").toString(), "2015-11-27T10:15:30.123+0000");
    EXPECT_EQ(object.value("updated_at").toString(), "2015-11-27T10:15:30.123+0000");

    const struct {
        QString text;
        std::optional<QDateTime> date;
    } texts[] = {
        {"2015-11-27T10:15:30.123+0000", instant},
        {"2015-11-27T11:15:30.123+0100", instant},
        {"2015-11-27T10:15:30Z", std::nullopt},
        {"2015-11-27 10:15:30.123+0000", std::nullopt},
        {"27.11.2015", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &t : texts) {
        EXPECT_EQ(BRJSONModel::NSDateFromNSString(t.text), t.date) << t.text.toStdString();
    }
    const std::shared_ptr<BRUser> read = BRUser::initWithDictionary(object);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->createdAt(), instant);
}

TEST_F(BRRecordsTest, TheInstallationTokenIsMadeOnceAndKept) {
    const QString key = QLatin1String(BRInstallation::kInstallationTokenKey);
    NLUtility::setLockboxAppString(QString(), key);
    ASSERT_TRUE(NLUtility::getLockboxAppStringForKey(key).isNull());

    const QString first = BRInstallation::getToken();
    EXPECT_EQ(first.size(), 36);
    EXPECT_TRUE(kTokenForm.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(NLUtility::getLockboxAppStringForKey(key), first);
    // The next launch reads it back: a second load here, and a process of its own.
    EXPECT_EQ(BRInstallation::getToken(), first);
    QProcess launch;
    launch.start(QStringLiteral(PIVORA_INSTALLATION_TOKEN_PROBE), {});
    ASSERT_TRUE(launch.waitForFinished(30000));
    ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(launch.readAllStandardOutput()).trimmed(), first);

    // A stored empty text is a token too.
    NLUtility::setLockboxAppString(QString(""), key);
    if (!NLUtility::getLockboxAppStringForKey(key).isNull()) {
        EXPECT_EQ(BRInstallation::getToken(), QString(""));
    }
    NLUtility::setLockboxAppString(QString(), key);
    EXPECT_NE(BRInstallation::getToken(), first);
}

TEST_F(BRRecordsTest, TheDeviceRecordComesFromTheDeviceAndTheLocale) {
    auto fake = std::make_shared<FakeDevice>();
    fake->bounds = QRectF(0, 0, 333, 568);
    fake->scale = 1.5;
    qttest::ScopedService<Device, FakeDevice> device(fake);

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    BRDevice german = BRDevice::makeCurrentDevice();
    EXPECT_EQ(german.displayWidth(), 499);  // 499.5, truncated
    EXPECT_EQ(german.displayHeight(), 852);
    EXPECT_EQ(german.os(), fake->name);
    // The first preferred language, lower-cased, its script kept: Qt lists a locale set by
    // the program in its full form first.
    EXPECT_EQ(german.osLocale(), "de-latn-de");
    EXPECT_EQ(german.countryCode(), "DE");
    EXPECT_EQ(german.country(), "Deutschland");
    EXPECT_EQ(german.jailbroken(), NLUtility::isJailbreak());
    EXPECT_FALSE(german.manufacturer().value_or(QString()).isEmpty());
    EXPECT_FALSE(german.model().value_or(QString()).isEmpty());

    const struct {
        QLocale locale;
        const char *osLocale;
    } languages[] = {
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China), "zh-hans-cn"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "zh-hant-tw"},
        {QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia), "sr-latn-rs"},
    };
    for (const auto &c : languages) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(BRDevice::makeCurrentDevice().osLocale(), c.osLocale) << c.osLocale;
    }

    // A locale without a country: neither member is sent.
    QLocale::setDefault(QLocale::c());
    const BRDevice noCountry = BRDevice::makeCurrentDevice();
    EXPECT_FALSE(noCountry.countryCode());
    EXPECT_FALSE(noCountry.country());
    const QJsonObject object = noCountry.toDictionary();
    EXPECT_FALSE(object.contains("country"));
    EXPECT_FALSE(object.contains("country_code"));
}

TEST_F(BRRecordsTest, SystemFactsAreReadFromTheirFiles) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile osRelease(folder.filePath("os-release"));
    ASSERT_TRUE(osRelease.open(QIODevice::WriteOnly));
    osRelease.write(
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\nVERSION_CODENAME='x'\n");
    osRelease.close();
    const QString path = osRelease.fileName();
    EXPECT_EQ(BRDeviceFacts::osReleaseValue("VERSION_ID", path), "12");
    EXPECT_EQ(BRDeviceFacts::osReleaseValue("ID", path), "debian");
    EXPECT_EQ(BRDeviceFacts::osReleaseValue("VERSION_CODENAME", path), "x");
    EXPECT_EQ(BRDeviceFacts::osReleaseValue("VERSION", path), "");
    EXPECT_EQ(BRDeviceFacts::osReleaseValue("VERSION_ID", folder.filePath("none")), "");

    QFile product(folder.filePath("product_name"));
    ASSERT_TRUE(product.open(QIODevice::WriteOnly));
    product.write("Standard PC (Q35 + ICH9, 2009)\n");
    product.close();
    EXPECT_EQ(BRDeviceFacts::dmiValue("product_name", folder.path()),
              "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(BRDeviceFacts::marketingName(BRDeviceFacts::dmiValue("product_name", folder.path())),
              "QEMU Virtual Machine");
    EXPECT_EQ(BRDeviceFacts::marketingName("Some Unknown Board"), "");
    EXPECT_EQ(BRDeviceFacts::dmiValue("sys_vendor", folder.path()), "");
}

TEST_F(BRRecordsTest, NestedRecordsAndNewRecordsKeepTheirClasses) {
    // The installation's nested records travel as objects and come back as records.
    const QJsonObject object{{"token", "T"},
                             {"app", QJsonObject{{"bundle_id", "b"}, {"version", "2"}}},
                             {"device", QJsonObject{{"manufacturer", "M"}, {"display_width", 10}}}};
    const std::shared_ptr<BRInstallation> installation = BRInstallation::initWithDictionary(object);
    ASSERT_NE(installation, nullptr);
    ASSERT_NE(installation->app(), nullptr);
    EXPECT_EQ(installation->app()->version(), "2");
    ASSERT_NE(installation->device(), nullptr);
    EXPECT_EQ(installation->device()->displayWidth(), 10);
    EXPECT_EQ(installation->user(), nullptr);
    EXPECT_EQ(installation->toDictionary().value("device").toObject().value("manufacturer"), "M");
    // A nested record that lacks what it requires fails the whole record.
    EXPECT_EQ(BRInstallation::initWithDictionary({{"token", "T"}, {"app", QJsonObject{}}}),
              nullptr);

    BRRecording recording;
    recording.setDuration(2.5);
    recording.setInstallation(installation);
    const std::shared_ptr<BRRecording> back =
        BRRecording::initWithDictionary(recording.toDictionary());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->duration(), 2.5);
    ASSERT_NE(back->installation(), nullptr);
    EXPECT_EQ(back->installation()->token(), "T");

    BRTestDownload subclassed;
    subclassed.setName(QStringLiteral("old"));
    const std::shared_ptr<BRDownload> made =
        subclassed.initWithUrl(QUrl(QStringLiteral("https://x.example/a")), QStringLiteral("a"));
    ASSERT_NE(dynamic_cast<BRTestDownload *>(made.get()), nullptr);
    EXPECT_EQ(made->name(), "a");
    EXPECT_EQ(made->url(), QUrl(QStringLiteral("https://x.example/a")));
    EXPECT_EQ(subclassed.name(), "old");
    EXPECT_EQ(made->toDictionary(), QJsonObject({{"url", "https://x.example/a"}, {"name", "a"}}));

    const BRPurpose purpose = BRPurpose::initWithName(QStringLiteral("n"), QStringLiteral("t"));
    EXPECT_EQ(purpose.toDictionary(), QJsonObject({{"name", "n"}, {"target", "t"}}));
}

}  // namespace

#include "BRRecordsTest.moc"
