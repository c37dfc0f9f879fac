/*
 * Checks how the ad switches and the banner row count turn remote configuration texts into values,
 * installing a configuration for each test and removing it after, and setting one key at a time.
 */
#include <gtest/gtest.h>

#include "app/AllAppTweak.h"
#include "platform/qt/net/RemoteConfiguration.h"
#include "platform/qt/net/UsageAnalytics.h"

namespace {

// The switches read the remote configuration installed here, at every call.
class AdSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override { UsageAnalytics::setRemoteConfiguration(&configuration_); }
    void TearDown() override { UsageAnalytics::setRemoteConfiguration(nullptr); }

    // The hash holds this key alone, or nothing for a null text, so each check sees every other
    // key absent.
    void set(const char *key, const char *text) {
        QHash<QString, QString> parameters;
        if (text != nullptr) {
            parameters.insert(QLatin1String(key), QString::fromUtf8(text));
        }
        configuration_.setParameters(parameters);
    }

    RemoteConfiguration configuration_;
};

TEST_F(AdSwitchesTest, RecordingsPerBannerRow) {
    const struct {
        const char *text;  // nullptr: absent
        int rows;
    } cases[] = {
        {nullptr, 8},  {"", 8},     {"0", 8},   {"-3", 8},
        {"1", 2},      {"2", 2},    {"5", 5},   {" +12", 12},
        {"7 rows", 7}, {"rows", 8}, {"3.9", 3}, {"99999999999", 2147483647},
    };
    // Absent, empty, zero, negative or non-numeric text gives 8 and 1 is raised to 2; leading
    // spaces and a plus sign are skipped, trailing text and fractions dropped, and overflow reads
    // as 2147483647.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(absent)");
        set("OCNumPerBA", c.text);
        EXPECT_EQ(AllAppTweak::getNumRowsContainOneBannersAd(), c.rows);
    }
}

TEST_F(AdSwitchesTest, TheSwitchesReadTrueTexts) {
    const struct {
        const char *text;  // nullptr: absent
        bool on;
    } cases[] = {
        {nullptr, false}, {"", false},    {"1", true},     {"true", true},     {"0", false},
        {"no", false},    {"YES", true},  {"y", true},     {"T", true},        {"false", false},
        {"  7", true},    {"-1", true},   {"+0009", true}, {"000", false},     {"on", false},
        {" ", false},     {"0x1", false}, {"  yes", true}, {"\t\ntrue", true},
    };
    // After leading whitespace, text starting with y or t in either case, or a nonzero integer, is
    // true; "on", "0x1" and blank text are false.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(absent)");
        set("OCEnableIA", c.text);
        EXPECT_EQ(AllAppTweak::enableInterstitialAds(), c.on);
        EXPECT_FALSE(AllAppTweak::enableBannerAds());
        set("OCEnableBA", c.text);
        EXPECT_EQ(AllAppTweak::enableBannerAds(), c.on);
        EXPECT_FALSE(AllAppTweak::enableInterstitialAds());
    }
}

TEST_F(AdSwitchesTest, EveryCallReadsTheConfigurationAnew) {
    set("OCEnableIA", "1");
    EXPECT_TRUE(AllAppTweak::enableInterstitialAds());
    set("OCEnableIA", "0");
    EXPECT_FALSE(AllAppTweak::enableInterstitialAds());
    // The program's own configuration, never fetched here, has every switch off.
    UsageAnalytics::setRemoteConfiguration(nullptr);
    EXPECT_FALSE(AllAppTweak::enableInterstitialAds());
    EXPECT_FALSE(AllAppTweak::enableBannerAds());
    // With no configuration the row count falls back to 8 as well.
    EXPECT_EQ(AllAppTweak::getNumRowsContainOneBannersAd(), 8);
}

}  // namespace
