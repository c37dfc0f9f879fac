// The JSON-to-model mapper over small records of every property type it knows.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "platform/qt/json/JSONKeyMapper.h"
#include "platform/qt/json/JSONModel.h"
#include "platform/qt/json/JSONValueTransformer.h"

namespace {

// Every property optional, bad list items skipped.
class JSONSampleItem : public JSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(JSONSampleItem)
    Q_PROPERTY(std::optional<QString> label MEMBER label)
    Q_PROPERTY(int rank MEMBER rank)

public:
    // Asked once per property name. Answering true for every name means an item without rank keeps
    // rank 0, as the {"label":"d"} entry in the list test shows.
    static bool propertyIsOptional(const QString &) { return true; }
    // true makes a list import skip an item that fails and go on with the next one.
    static bool continueArrayNextItem() { return true; }
    // Defaulted equality compares every member, which each round-trip check relies on.
    bool operator==(const JSONSampleItem &) const = default;

    // optional lets a missing label be told apart from an empty one.
    std::optional<QString> label;
    int rank = 0;
};

// Only `token` required.
class JSONSample : public JSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(JSONSample)
    Q_PROPERTY(std::optional<QString> token MEMBER token)
    Q_PROPERTY(std::optional<QString> note MEMBER note)
    Q_PROPERTY(bool flag MEMBER flag)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(qint64 big MEMBER big)
    Q_PROPERTY(quint64 huge MEMBER huge)
    Q_PROPERTY(double ratio MEMBER ratio)
    Q_PROPERTY(std::optional<QUrl> link MEMBER link)
    Q_PROPERTY(std::optional<QDateTime> when MEMBER when)
    Q_PROPERTY(std::optional<qint64> maybeNumber MEMBER maybeNumber)
    Q_PROPERTY(std::optional<JSONSampleItem> child MEMBER child)
    Q_PROPERTY(std::optional<QList<JSONSampleItem>> items MEMBER items)
    Q_PROPERTY(std::optional<QString> h264Profile MEMBER h264Profile)

public:
    // Properties named here must be present and non-null even though propertyIsOptional answers
    // true. A missing or null token fails with kJSONModelMissingRequired.
    static QStringList mustExistProperties() { return {QStringLiteral("token")}; }
    static bool propertyIsOptional(const QString &) { return true; }
    bool operator==(const JSONSample &) const = default;

    std::optional<QString> token;
    std::optional<QString> note;
    bool flag = false;
    int count = 0;
    qint64 big = 0;
    // Holds unsigned values past 2^63 - 1, which SixtyFourBitNumbers writes and reads back.
    quint64 huge = 0;
    double ratio = 0;
    std::optional<QUrl> link;
    std::optional<QDateTime> when;
    std::optional<qint64> maybeNumber;
    std::optional<JSONSampleItem> child;
    std::optional<QList<JSONSampleItem>> items;
    // Its digits make the snake-case key h_264_profile.
    std::optional<QString> h264Profile;
};

// The mapper's defaults: every property required, a bad list item fails the list.
class JSONStrictItem : public JSONModel {
    Q_GADGET
    PIVORA_JSON_MODEL(JSONStrictItem)
    Q_PROPERTY(int rank MEMBER rank)

public:
    // Lacking the hooks the sample classes define, rank must be present: an empty object fails,
    // and one bad item empties the whole list.
    bool operator==(const JSONStrictItem &) const = default;
    int rank = 0;
};

}  // namespace

PIVORA_JSON_MODEL_REGISTER(JSONSampleItem)
PIVORA_JSON_MODEL_REGISTER(JSONSample)
PIVORA_JSON_MODEL_REGISTER(JSONStrictItem)

namespace {

// Invalid text or a non-object gives an empty object. Every caller passes an object literal.
QJsonObject parse(const char *text) {
    return QJsonDocument::fromJson(text).object();
}

JSONSampleItem item(const QString &label, int rank) {
    JSONSampleItem i;
    i.label = label;
    i.rank = rank;
    return i;
}

// Fills each property with a value at an edge. These include an empty but present note, the lowest
// qint64, an integer above 2^53, a URL holding a space and a percent sign, a UTC time with
// milliseconds, a zero maybeNumber and a non-ASCII label, so that round trips exercise each
// conversion.
JSONSample filledSample() {
    JSONSample s;
    s.token = QStringLiteral("T-1");
    s.note = QString();  // present though empty
    s.flag = true;
    s.count = -7;
    s.big = std::numeric_limits<qint64>::min();
    s.huge = 9007199254740993ULL;  // 2^53 + 1: not a double
    s.ratio = 0.1;
    // The space and % must come out percent-encoded on write, as the written-types test checks.
    s.link = QUrl(QStringLiteral("file:///home/me/Documents/Pivora/a b%.mov"));
    s.when = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42), Qt::UTC);
    s.maybeNumber = 0;
    s.child = item(QStringLiteral("only"), 3);
    s.items = QList<JSONSampleItem>{item(QStringLiteral("a"), 1), item(QStringLiteral("ü"), 2)};
    s.h264Profile = QStringLiteral("main");
    return s;
}

// Key mapping and date conversion are process-wide settings. TearDown puts both back so one test's
// choice does not carry into the next.
class JSONModelTest : public ::testing::Test {
protected:
    void TearDown() override {
        JSONKeyMapper::usePropertyNames();
        JSONValueTransformer::useDefaultDateConversion();
    }
};

// These pairs convert exactly both ways. A capital, or a run of digits after a letter, starts a
// new word, so h264Profile becomes h_264_profile and a10b2 becomes a_10b_2.
TEST(JSONKeyMapperTest, CamelCaseAndSnakeCaseBothWays) {
    struct Case {
        const char *property;
        const char *key;
    };
    for (const Case &c : {Case{"osVersion", "os_version"}, Case{"displayWidth", "display_width"},
                          Case{"url", "url"}, Case{"persistentId", "persistent_id"},
                          Case{"h264Profile", "h_264_profile"}, Case{"isPlayed", "is_played"},
                          Case{"a10b2", "a_10b_2"}}) {
        EXPECT_EQ(JSONKeyMapper::snakeCaseFromCamelCase(QLatin1String(c.property)),
                  QLatin1String(c.key));
        EXPECT_EQ(JSONKeyMapper::camelCaseFromSnakeCase(QLatin1String(c.key)),
                  QLatin1String(c.property))
            << c.key;
    }
    struct Read {
        const char *key;
        const char *property;
    };
    // Reading is looser. Upper-case words are lowered; repeated, leading and trailing underscores
    // are dropped; and a key already in camel case passes through unchanged. A lone underscore
    // maps to an empty name.
    for (const Read &r : {Read{"DISPLAY_WIDTH", "displayWidth"}, Read{"osVersion", "osVersion"},
                          Read{"os__version_", "osVersion"}, Read{"_leading", "leading"},
                          Read{"sample_RATE", "sampleRate"}, Read{"_", ""}}) {
        EXPECT_EQ(JSONKeyMapper::camelCaseFromSnakeCase(QLatin1String(r.key)),
                  QLatin1String(r.property))
            << r.key;
    }
}

TEST_F(JSONModelTest, EveryTypeRoundTripsThroughObjectTextAndArchive) {
    // The first pass uses property-name keys and the second snake-case keys. Each pass needs the
    // record to come back equal through toDictionary, through JSON text and through the coder
    // archive.
    for (const bool snake : {false, true}) {
        if (snake) {
            JSONKeyMapper::useSnakeCaseKeys();
        }
        const JSONSample sample = filledSample();
        ErrorPtr error;
        const auto fromObject = JSONSample::initWithDictionary(sample.toDictionary(), &error);
        ASSERT_TRUE(fromObject) << error->description();
        EXPECT_EQ(*fromObject, sample);

        const auto fromText = JSONSample::initWithString(sample.toJSONString(), &error);
        ASSERT_TRUE(fromText) << error->description();
        EXPECT_EQ(*fromText, sample);

        QVariantMap coder;
        sample.encodeWithCoder(coder);
        // The archive holds the record only as JSON text under the single key json.
        EXPECT_EQ(coder.keys(), QStringList{QStringLiteral("json")});
        const auto fromArchive = JSONSample::initWithCoder(coder);
        ASSERT_TRUE(fromArchive);
        EXPECT_EQ(*fromArchive, sample);
    }
}

TEST_F(JSONModelTest, WritesJSONTypesAndLeavesOutOnlyAbsentOptionals) {
    const QJsonObject written = filledSample().toDictionary();
    EXPECT_TRUE(written.value(QLatin1String("flag")).isBool());
    EXPECT_EQ(written.value(QLatin1String("count")).toInteger(), -7);
    EXPECT_EQ(written.value(QLatin1String("link")).toString(),
              QLatin1String("file:///home/me/Documents/Pivora/a%20b%25.mov"));
    EXPECT_EQ(written.value(QLatin1String("when")).toString(),
              QLatin1String("2024-03-05T14:07:09.042+0000"));
    EXPECT_TRUE(written.value(QLatin1String("items")).isArray());
    // toString's default x would come back if note were missing or not a string. The empty result
    // therefore shows the empty note was written as an empty string.
    EXPECT_EQ(written.value(QLatin1String("note")).toString(QStringLiteral("x")), QString());

    // A new record: the plain numbers and flags are written, the absent optionals are not, the
    // absent required one is null.
    const QJsonObject empty = JSONSample().toDictionary();
    // QJsonObject keeps its keys sorted, so the compact text has a fixed order to compare against.
    EXPECT_EQ(QJsonDocument(empty).toJson(QJsonDocument::Compact),
              QByteArray(R"({"big":0,"count":0,"flag":false,"huge":0,"ratio":0,"token":null})"));
}

TEST_F(JSONModelTest, RequiredPropertyMissingOrNullFailsTheImport) {
    ErrorPtr error;
    // A missing token and a null token fail in the same way.
    for (const char *text : {R"({"note":"n"})", R"({"token":null})"}) {
        EXPECT_FALSE(JSONSample::initWithDictionary(parse(text), &error)) << text;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kJSONModelErrorDomain);
        EXPECT_EQ(error->code(), kJSONModelMissingRequired);
    }
    // An empty token counts as present, so the import succeeds. A null note reads as no note, and
    // the earlier error is cleared by the successful call.
    const auto sample =
        JSONSample::initWithDictionary(parse(R"({"token":"","note":null})"), &error);
    ASSERT_TRUE(sample);
    EXPECT_FALSE(error);
    EXPECT_EQ(sample->token, QString(""));
    EXPECT_FALSE(sample->note);
    // Only the listed property is required; every property of the default class is.
    EXPECT_FALSE(JSONStrictItem::initWithDictionary(QJsonObject(), &error));
    // rank 0 is still written, so a default record writes its plain members.
    EXPECT_EQ(JSONStrictItem().toDictionary().value(QLatin1String("rank")).toInteger(-1), 0);
}

TEST_F(JSONModelTest, MembersThatDoNotConvertFailTheImport) {
    // Each text must fail with kJSONModelTypeMismatch. There is no string-to-number or
    // number-to-bool coercion and no fraction into int. Values beyond the target's range fail:
    // 3000000000 for int, 9300000000000000000 for qint64, -1 and 1e20 for quint64. So do an empty
    // or non-string link, a non-object child, a child with a bad member, an object where a list
    // belongs, and a non-string token.
    for (const char *text :
         {R"({"token":"t","count":"1"})", R"({"token":"t","count":1.5})",
          R"({"token":"t","count":3000000000})", R"({"token":"t","flag":1})",
          R"({"token":"t","big":9300000000000000000})", R"({"token":"t","huge":-1})",
          R"({"token":"t","huge":1e20})", R"({"token":"t","ratio":"0.5"})",
          R"({"token":"t","link":""})", R"({"token":"t","link":7})", R"({"token":"t","when":7})",
          R"({"token":"t","child":3})", R"({"token":"t","child":{"rank":"x"}})",
          R"({"token":"t","items":{}})", R"({"token":5})"}) {
        ErrorPtr error;
        EXPECT_FALSE(JSONSample::initWithDictionary(parse(text), &error)) << text;
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->code(), kJSONModelTypeMismatch) << text;
    }
    ErrorPtr error;
    // Text that parses to something other than an object, or does not parse at all, gives
    // kJSONModelInvalidData instead.
    EXPECT_FALSE(JSONSample::initWithString(QStringLiteral("[1]"), &error));
    EXPECT_EQ(error->code(), kJSONModelInvalidData);
    EXPECT_FALSE(JSONSample::initWithString(QStringLiteral("{\"token\":"), &error));
    EXPECT_EQ(error->code(), kJSONModelInvalidData);
}

TEST_F(JSONModelTest, DateTextInAnotherFormatReadsAsNoDate) {
    // A date string the converter cannot read leaves when empty instead of failing the record,
    // while the other members, such as count, still import.
    for (const char *text : {R"({"token":"t","count":2,"when":"2024-03-05"})",
                             R"({"token":"t","count":2,"when":""})"}) {
        ErrorPtr error;
        const auto sample = JSONSample::initWithDictionary(parse(text), &error);
        ASSERT_TRUE(sample) << text;
        EXPECT_FALSE(sample->when) << text;
        EXPECT_EQ(sample->count, 2) << text;
    }
}

TEST_F(JSONModelTest, SixtyFourBitNumbers) {
    // Signed: exact over the whole range; unsigned: exact to 2^63 - 1, then the nearest double.
    const auto sample = JSONSample::initWithString(
        QStringLiteral(R"({"token":"t","big":9223372036854775807,"huge":9223372036854775807,)"
                       R"("maybeNumber":-9223372036854775808})"),
        nullptr);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->big, std::numeric_limits<qint64>::max());
    EXPECT_EQ(sample->huge, 9223372036854775807ULL);
    EXPECT_EQ(sample->maybeNumber, std::numeric_limits<qint64>::min());

    struct Case {
        quint64 value;
        quint64 readBack;
    };
    // Each value is written with toJSONString and read again, and the second field is the expected
    // result. 2^53 + 1 and the unsigned maximum come back whole, while 2^63 + 1 comes back as
    // 2^63.
    for (const Case c :
         {Case{9007199254740993ULL, 9007199254740993ULL}, Case{1ULL << 63, 1ULL << 63},
          Case{std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()},
          Case{(1ULL << 63) + 1, 1ULL << 63}}) {
        JSONSample s;
        s.token = QStringLiteral("t");
        s.huge = c.value;
        const auto back = JSONSample::initWithString(s.toJSONString(), nullptr);
        ASSERT_TRUE(back) << s.toJSONString().toStdString();
        EXPECT_EQ(back->huge, c.readBack) << c.value;
    }
    // Integers written as whole doubles are taken.
    EXPECT_EQ(
        JSONSample::initWithString(QStringLiteral(R"({"token":"t","big":1e18})"), nullptr)->big,
        1000000000000000000LL);
}

TEST_F(JSONModelTest, URLsReadBackEqualFromTheTextTheyAreWrittenAs) {
    // Each link text, including bad escapes and unescaped spaces, is read, written and read again.
    // The second read must equal the first, both as a URL and as written JSON.
    for (const char *text :
         {"fiuments/Pivora/clip######%40one.mov", "file:///home/me/a b.mov", "file:///x/%zz",
          "http://host/p?q=a b&r=%26#f#g", "relative/päth", "rtmp://h:1935/app/key?x=%2F"}) {
        const QJsonObject object{{"token", "t"}, {"link", QString::fromUtf8(text)}};
        const auto first = JSONSample::initWithDictionary(object, nullptr);
        ASSERT_TRUE(first) << text;
        const auto second = JSONSample::initWithString(first->toJSONString(), nullptr);
        ASSERT_TRUE(second) << text;
        EXPECT_EQ(second->link, first->link) << text;
        EXPECT_EQ(second->toDictionary(), first->toDictionary()) << text;
    }
}

TEST_F(JSONModelTest, ListImportSkipsBadItemsOrFailsAsTheClassSays) {
    const QJsonArray array =
        QJsonDocument::fromJson(R"([{"label":"a","rank":1},7,{"rank":"x"},{"label":"d"},null])")
            .array();
    ErrorPtr error;
    const QList<JSONSampleItem> items =
        JSONSampleItem::arrayOfModelsFromDictionaries(array, &error);
    // Of the five entries, only the objects labelled a and d survive. 7 and null are not objects,
    // and the "x" rank is a type mismatch; each is skipped because the item class continues.
    EXPECT_EQ(items, (QList<JSONSampleItem>{item(QStringLiteral("a"), 1), [] {
                                                JSONSampleItem d;
                                                d.label = QStringLiteral("d");
                                                return d;
                                            }()}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kJSONModelInvalidData);  // the last bad item, null

    // A clean import clears the error left by the previous call.
    EXPECT_TRUE(JSONSampleItem::arrayOfModelsFromDictionaries(
                    QJsonDocument::fromJson(R"([{"rank":1}])").array(), &error)
                    .size() == 1);
    EXPECT_FALSE(error);

    const QJsonArray strict = QJsonDocument::fromJson(R"([{"rank":1},{},{"rank":3}])").array();
    // For the strict class, the second item's missing rank stops the import, which returns an
    // empty list rather than the first item.
    EXPECT_TRUE(JSONStrictItem::arrayOfModelsFromDictionaries(strict, &error).isEmpty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kJSONModelMissingRequired);

    // Inside a record the item class decides too: the bad item goes, the record stays.
    const auto sample = JSONSample::initWithDictionary(
        parse(R"({"token":"t","items":[{"rank":1},"bad",{"rank":3}]})"), &error);
    ASSERT_TRUE(sample);
    ASSERT_TRUE(sample->items);
    ASSERT_EQ(sample->items->size(), 2);
    // The surviving second entry is the third input, rank 3.
    EXPECT_EQ(sample->items->at(1).rank, 3);
    // An empty list stays a list, unlike a missing one.
    const auto empty =
        JSONSample::initWithDictionary(parse(R"({"token":"t","items":[]})"), nullptr);
    ASSERT_TRUE(empty && empty->items);
    EXPECT_TRUE(empty->items->isEmpty());
    // An empty list is written back as a key, whereas a missing list is left out.
    EXPECT_TRUE(empty->toDictionary().contains(QLatin1String("items")));
}

TEST_F(JSONModelTest, ArchiveWithoutReadableTextGivesNoRecord) {
    // Each archive must give no record: an empty one, unparsable text, a JSON array, an object
    // without the required token, bytes or a number instead of a string, and text under a key
    // other than json.
    const QList<QVariantMap> archives = {
        {},
        {{QStringLiteral("json"), QStringLiteral("{\"token\":\"t\"")}},
        {{QStringLiteral("json"), QStringLiteral("[]")}},
        {{QStringLiteral("json"), QStringLiteral("{}")}},  // the required token is missing
        {{QStringLiteral("json"), QByteArray("{\"token\":\"t\"}")}},
        {{QStringLiteral("json"), 7}},
        {{QStringLiteral("other"), QStringLiteral("{\"token\":\"t\"}")}},
    };
    for (const QVariantMap &archive : archives) {
        EXPECT_FALSE(JSONSample::initWithCoder(archive)) << archive.size();
    }
}

TEST_F(JSONModelTest, KeysFollowTheProcessWideMapping) {
    JSONSample sample;
    sample.token = QStringLiteral("t");
    sample.maybeNumber = 5;
    sample.h264Profile = QStringLiteral("high");
    EXPECT_EQ(sample.toDictionary().keys(), (QStringList{"big", "count", "flag", "h264Profile",
                                                         "huge", "maybeNumber", "ratio", "token"}));
    // By default keys are property names, so the snake-case key is not recognised and maybeNumber
    // stays empty.
    EXPECT_FALSE(JSONSample::initWithDictionary(parse(R"({"token":"t","maybe_number":5})"), nullptr)
                     ->maybeNumber);

    JSONKeyMapper::useSnakeCaseKeys();
    EXPECT_TRUE(JSONKeyMapper::isSnakeCase());
    EXPECT_EQ(sample.toDictionary().keys(),
              (QStringList{"big", "count", "flag", "h_264_profile", "huge", "maybe_number", "ratio",
                           "token"}));
    // Read: the key of the property, or any key that maps back to its name.
    for (const char *text :
         {R"({"token":"t","maybe_number":5})", R"({"token":"t","MAYBE_NUMBER":5})",
          R"({"token":"t","maybeNumber":5})"}) {
        const auto read = JSONSample::initWithDictionary(parse(text), nullptr);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->maybeNumber, 5) << text;
    }
}

// Puts the process in a far time zone and an Arabic locale while it lives.
class ForeignZoneAndLocale {
public:
    // Saves whether TZ was set and its old value, so the destructor can restore it or remove it.
    // tzset makes the C library read TZ again.
    ForeignZoneAndLocale() : previousTz_(qgetenv("TZ")), hadTz_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "Asia/Kathmandu");
        tzset();
        // Any locale-aware digit formatting would then show up in the date text.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    }
    ~ForeignZoneAndLocale() {
        if (hadTz_) {
            qputenv("TZ", previousTz_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
        // Sets the default locale to C, not to whatever was in force before.
        QLocale::setDefault(QLocale::c());
    }

private:
    QByteArray previousTz_;
    bool hadTz_;
};

TEST_F(JSONModelTest, DateTextIsUTCWithASCIIDigitsInAnyZoneAndLocale) {
    ForeignZoneAndLocale foreign;
    // Confirms the zone took effect: an offset of 5 hours 45 minutes is 20700 seconds.
    ASSERT_EQ(QDateTime(QDate(2024, 3, 5), QTime(0, 0)).offsetFromUtc(), 5 * 3600 + 45 * 60);
    const QDateTime local(QDate(2024, 3, 5), QTime(19, 52, 9, 42), Qt::LocalTime);
    // Local 19:52:09.042 at +0545 is 14:07:09.042 UTC. The text is always UTC, with a +0000 offset
    // and milliseconds.
    EXPECT_EQ(JSONValueTransformer::stringFromDate(local),
              QLatin1String("2024-03-05T14:07:09.042+0000"));

    struct Case {
        const char *text;
        std::optional<QDateTime> date;
    };
    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9, 42), Qt::UTC);
    // Accepted texts have a four-digit year, milliseconds and a four-digit ±hhmm offset, and fall
    // between year 1 and 9999 once shifted to UTC. Refused texts lack milliseconds, use Z or an
    // offset with a colon, name an impossible day or hour, use year 0, leave that year range after
    // the shift, carry 60 offset minutes, use non-ASCII digits, or start with a space.
    for (const Case &c : {
             Case{"2024-03-05T14:07:09.042+0000", utc},
             Case{"2024-03-05T19:52:09.042+0545", utc},
             Case{"2024-03-05T09:07:09.042-0500", utc},
             Case{"0001-01-01T00:00:00.000+0000", QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)},
             Case{"9999-12-31T23:59:59.999+0000",
                  QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)},
             Case{"2024-03-05T14:07:09+0000", std::nullopt},
             Case{"2024-03-05T14:07:09.042Z", std::nullopt},
             Case{"2024-03-05T14:07:09.042+00:00", std::nullopt},
             Case{"2024-02-30T14:07:09.042+0000", std::nullopt},
             Case{"2024-03-05T24:07:09.042+0000", std::nullopt},
             Case{"0000-03-05T14:07:09.042+0000", std::nullopt},
             Case{"0001-01-01T00:00:00.000+0100", std::nullopt},  // year 0 in UTC
             Case{"9999-12-31T23:00:00.000-0100", std::nullopt},  // year 10000 in UTC
             Case{"2024-03-05T14:07:09.042+2460", std::nullopt},
             Case{"٢٠٢٤-03-05T14:07:09.042+0000", std::nullopt},
             Case{" 2024-03-05T14:07:09.042+0000", std::nullopt},
         }) {
        const auto date = JSONValueTransformer::dateFromString(QString::fromUtf8(c.text));
        EXPECT_EQ(date, c.date) << c.text;
        if (date) {
            // Parsed dates come back in UTC whatever offset the text carried.
            EXPECT_EQ(date->timeSpec(), Qt::UTC);
        }
    }
    // An invalid date, or one in year 10000, gives a null string instead of text.
    EXPECT_TRUE(JSONValueTransformer::stringFromDate(QDateTime()).isNull());
    EXPECT_TRUE(
        JSONValueTransformer::stringFromDate(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC))
            .isNull());
}

TEST_F(JSONModelTest, InstalledDateConversionServesEveryRecord) {
    // Swaps both directions for every record. Here the date is written as whole seconds since the
    // epoch, 1700000000, and read back equal.
    JSONValueTransformer::setDateConversion(
        [](const QString &text) -> std::optional<QDateTime> {
            bool ok = false;
            const qint64 seconds = text.toLongLong(&ok);
            return ok ? std::optional(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC))
                      : std::nullopt;
        },
        [](const QDateTime &date) { return QString::number(date.toSecsSinceEpoch()); });
    JSONSample sample;
    sample.token = QStringLiteral("t");
    sample.when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    EXPECT_EQ(sample.toDictionary().value(QLatin1String("when")).toString(),
              QLatin1String("1700000000"));
    const auto back = JSONSample::initWithDictionary(sample.toDictionary(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->when, sample.when);

    // Back on the default conversion, the same number text is not a date and reads as none.
    JSONValueTransformer::useDefaultDateConversion();
    const auto underDefault =
        JSONSample::initWithDictionary(parse(R"({"token":"t","when":"1700000000"})"), nullptr);
    ASSERT_TRUE(underDefault);
    EXPECT_FALSE(underDefault->when);
}

}  // namespace

#include "JSONModelTest.moc"
