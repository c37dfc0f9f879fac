/*
 * Checks how settings defaults are registered from property-list files into a store that each test
 * owns: a later row overrides an earlier one, malformed files register nothing, and registered
 * values are never persisted. It checks that the shipped settings file holds exactly the expected
 * keys, and what the assembled start command reads from them. The screen tests build on the same
 * store: SetUp writes an application configuration file and registers the defaults before each
 * screen is made, and TearDown removes that file before resetting the store and the main bundle.
 * Those tests check the cell layout, the share sheet on pad and phone devices, the support mail
 * body and an observation that ends with the screen.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/AllApp.h"
#include "app/application/SettingsViewController.h"
#include "backend/BRDevice.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/PropertyList.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/settings/SettingsRow.h"
#include "platform/qt/widgets/ActivitySheet.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using qttest::ScopedService;

// The keys expected to read a value after start-up's registrations. ST_VIDEO_ORIENTATION is in
// this list although it is not in the file, because start-up registers it directly.
const QStringList kValuedKeys = {
    "ST_VERSION",   "ST_VIDEO_ORIENTATION", "ST_VIDEO_RESOLUTION", "ST_AUDIO_SOURCE",
    "ST_FLOAT_CAM", "ST_FLOAT_MARKER",      "ST_TWITCH_SERVER",    "ST_TWITCH_FORCE_RELOGIN"};
// Exactly the keys the shipped file must hold. ST_SHARE_ME and ST_SUPPORT are action rows, so they
// are not among the keys with values.
const QStringList kFileKeys = {
    "ST_VERSION",      "ST_VIDEO_RESOLUTION", "ST_AUDIO_SOURCE",         "ST_FLOAT_CAM",
    "ST_FLOAT_MARKER", "ST_TWITCH_SERVER",    "ST_TWITCH_FORCE_RELOGIN", "ST_SHARE_ME",
    "ST_SUPPORT"};

QVariantMap row(const char *key, const QVariant &defaultValue) {
    // An invalid defaultValue leaves the DefaultValue entry out, which makes a row with no
    // default.
    QVariantMap description{{QStringLiteral("Type"), QStringLiteral("PSTitleValueSpecifier")},
                            {QStringLiteral("Key"), QLatin1String(key)}};
    if (defaultValue.isValid()) {
        description.insert(QStringLiteral("DefaultValue"), defaultValue);
    }
    return description;
}

// ASSERT inside a void helper returns only from the helper, so the calling SetUp goes on even
// after a failed write.
void writeAppConfiguration(const QByteArray &json) {
    const QString path = AppConfiguration::defaultPath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
}

// A store of the test's own; the program's bundle stays the built one unless a test changes it.
class SettingsDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // A fresh store in the test's temporary folder is installed as the standard one, so the
        // registrations never touch a real store.
        defaults_ = std::make_shared<UserDefaults>(folder_.filePath(QStringLiteral("d.plist")));
        UserDefaults::setStandard(defaults_);
    }
    void TearDown() override {
        // Both globals are reset, so a later test does not see this test's store or bundle.
        UserDefaults::setStandard(nullptr);
        Bundle::setMain(nullptr);
    }

    QString writeSettings(const QString &name, const QVariant &plist) {
        const QString path = folder_.filePath(name);
        // Creates parent folders, so nested names such as "bundle/Custom.bundle/Root.plist" can be
        // written.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PropertyList::write(plist, PropertyList::Format::Xml));
        // The QFile closes when the function returns, so the file is complete before the caller
        // reads it.
        return path;
    }

    QTemporaryDir folder_;
    std::shared_ptr<UserDefaults> defaults_;
};

TEST_F(SettingsDefaultsTest, TheFileRegistersItsDefaultsTheLaterOfTwoRowsWinning) {
    // Traced: ST_VIDEO_RESOLUTION first gets 0 and then 1, and the later row wins. The row without
    // a default registers nothing. A group row has a default but no key, and the string entry is
    // not a row, so both are skipped.
    const QVariantList rows = {
        row("ST_VIDEO_RESOLUTION", 0),
        row("ST_AUDIO_SOURCE", 1),
        row("ST_VIDEO_RESOLUTION", 1),
        row("ST_NO_DEFAULT", QVariant()),
        QVariantMap{{QStringLiteral("Type"), QStringLiteral("PSGroupSpecifier")},
                    {QStringLiteral("DefaultValue"), 5}},
        QStringLiteral("not a row"),
    };
    SettingsViewController::setupDefaultValuesForSettingsFile(writeSettings(
        QStringLiteral("Root.plist"), QVariantMap{{QStringLiteral("PreferenceSpecifiers"), rows}}));
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_RESOLUTION")), 1);
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_AUDIO_SOURCE")), 1);
    EXPECT_FALSE(AllApp::valueForSettingKey(QStringLiteral("ST_NO_DEFAULT")).isValid());
    // Registered, never stored.
    EXPECT_TRUE(defaults_->persistentDomain().isEmpty());
}

TEST_F(SettingsDefaultsTest, NoFileOrNoRowArrayRegistersNothing) {
    // An empty map, a string in place of the row array, and a single map in place of the array; an
    // absent file is added below.
    const QVariantMap malformed[] = {
        QVariantMap{},
        QVariantMap{{QStringLiteral("PreferenceSpecifiers"), QStringLiteral("rows")}},
        QVariantMap{{QStringLiteral("PreferenceSpecifiers"), QVariantMap{{"Key", "x"}}}},
    };
    int made = 0;
    for (const QVariantMap &plist : malformed) {
        SettingsViewController::setupDefaultValuesForSettingsFile(
            writeSettings(QStringLiteral("m%1.plist").arg(++made), plist));
    }
    SettingsViewController::setupDefaultValuesForSettingsFile(
        folder_.filePath(QStringLiteral("absent.plist")));
    EXPECT_TRUE(defaults_->dictionaryRepresentation().isEmpty());
    EXPECT_FALSE(AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_RESOLUTION")).isValid());
    // With nothing registered, the command's resolution still falls back to 0, as a qlonglong.
    EXPECT_EQ(AllApp::assembleSettings(std::nullopt).value(QStringLiteral("tweak.ex.resolution")),
              QVariant(qlonglong{0}));

    // Start-up's own two registrations happen all the same.
    SettingsViewController::updateDefaultValue(QStringLiteral("1.0.0"),
                                               QStringLiteral("ST_VERSION"));
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VERSION")), "1.0.0");
    // An invalid value or an empty key registers nothing, so the store holds only ST_VERSION.
    SettingsViewController::updateDefaultValue(QVariant(), QStringLiteral("ST_OTHER"));
    SettingsViewController::updateDefaultValue(1, QString());
    EXPECT_EQ(defaults_->dictionaryRepresentation().size(), 1);
}

TEST_F(SettingsDefaultsTest, TheBundleNameLeadsToItsRootFile) {
    writeSettings(QStringLiteral("bundle/Custom.bundle/Root.plist"),
                  QVariantMap{{QStringLiteral("PreferenceSpecifiers"),
                               QVariantList{row("ST_FLOAT_CAM", 1)}}});
    // The main bundle's folder is the test's "bundle" folder. The name "Custom" must lead to
    // Custom.bundle/Root.plist inside it.
    Bundle::setMain(std::make_shared<Bundle>(folder_.filePath(QStringLiteral("bundle"))));
    SettingsViewController::setupDefaultValuesForSettingsName(QStringLiteral("Custom"));
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_FLOAT_CAM")), 1);
}

TEST_F(SettingsDefaultsTest, AStoredOrientationWinsOverThePadAndPhoneDefaultsAtEveryLaunch) {
    const struct {
        const char *what;
        int registered;
    } launches[] = {{"pad", 2}, {"phone", 0}};
    for (const auto &launch : launches) {
        SCOPED_TRACE(launch.what);
        // Without a stored value, each launch's registration reads back: 2 for the pad launch,
        // then 0 for the phone launch, replacing the first.
        SettingsViewController::setupDefaultValues();
        SettingsViewController::updateDefaultValue(launch.registered,
                                                   QStringLiteral("ST_VIDEO_ORIENTATION"));
        EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_ORIENTATION")),
                  launch.registered);
    }
    // Once a value is stored, it wins over either registration. The command carries 2 for the
    // stored 1, so it does not pass the setting through unchanged.
    AllApp::setSettingVaule(1, QStringLiteral("ST_VIDEO_ORIENTATION"));
    for (const auto &launch : launches) {
        SCOPED_TRACE(launch.what);
        SettingsViewController::setupDefaultValues();
        SettingsViewController::updateDefaultValue(launch.registered,
                                                   QStringLiteral("ST_VIDEO_ORIENTATION"));
        EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_ORIENTATION")), 1);
        EXPECT_EQ(AllApp::assembleSettings(std::nullopt).value("tweak.ex.orientation"),
                  QVariant(qlonglong{2}));
    }
}

TEST_F(SettingsDefaultsTest, TheShippedFileHasEveryKeyWithValuesTheStartCommandTakes) {
    const std::optional<QList<SettingsRowDescription>> rows =
        SettingsRowDescription::rowDescriptionsOfFile(SettingsPane::defaultFile());
    ASSERT_TRUE(rows) << SettingsPane::defaultFile().toStdString();
    QStringList keys;
    // Rows without a key, such as group rows, are skipped. Every keyed row must be unique, of a
    // known type and titled. A multi-value row must have one title per value and a default that is
    // among its values.
    for (const SettingsRowDescription &specifier : *rows) {
        if (specifier.key().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(specifier.key().toStdString());
        EXPECT_FALSE(keys.contains(specifier.key()));
        keys << specifier.key();
        EXPECT_NE(specifier.type(), SettingsRowDescription::Type::Unknown);
        EXPECT_FALSE(specifier.title().isEmpty());
        if (specifier.type() == SettingsRowDescription::Type::MultiValue) {
            EXPECT_EQ(specifier.values().size(), specifier.titles().size());
            EXPECT_GE(specifier.indexOfValue(specifier.defaultValue()), 0);
        }
    }
    // Compared as sets, so the order of rows in the file does not matter.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
              QSet<QString>(kFileKeys.begin(), kFileKeys.end()));
    for (const SettingsRowDescription &specifier : *rows) {
        if (specifier.key() == QLatin1String("ST_SHARE_ME")) {
            EXPECT_EQ(specifier.type(), SettingsRowDescription::Type::Button);
        } else if (specifier.key() == QLatin1String("ST_SUPPORT")) {
            EXPECT_EQ(specifier.type(), SettingsRowDescription::Type::MailCompose);
        } else if (specifier.key() == QLatin1String("ST_VERSION")) {
            EXPECT_EQ(specifier.type(), SettingsRowDescription::Type::TitleValue);
        } else if (specifier.key() == QLatin1String("ST_TWITCH_SERVER")) {
            // Ingest bases to which the stream key is appended.
            for (const QVariant &value : specifier.values()) {
                // Parsed strictly. Each value must use the rtmp scheme and end its path at
                // "/app/".
                const QUrl url(value.toString(), QUrl::StrictMode);
                EXPECT_EQ(url.scheme(), "rtmp") << value.toString().toStdString();
                EXPECT_EQ(url.path(), "/app/") << value.toString().toStdString();
            }
        } else if (specifier.key() == QLatin1String("ST_VIDEO_RESOLUTION")) {
            EXPECT_EQ(specifier.values(), (QVariantList{qlonglong{0}, qlonglong{1}}));
        } else if (specifier.key() == QLatin1String("ST_TWITCH_FORCE_RELOGIN")) {
            // This switch carries a boolean, while the other switches carry the integers 1 and 0.
            EXPECT_EQ(specifier.toggleValue(true), QVariant(true));
        } else {
            // The switches carry 0 or 1 into the start command.
            EXPECT_EQ(specifier.toggleValue(true), QVariant(qlonglong{1}));
            EXPECT_EQ(specifier.toggleValue(false), QVariant(qlonglong{0}));
        }
    }

    // As start-up does: every key with a value reads one afterwards.
    SettingsViewController::setupDefaultValues();
    // The version registered is the bundle's CFBundleVersion, as at start-up, and the orientation
    // is registered as 0.
    SettingsViewController::updateDefaultValue(
        Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")),
        QStringLiteral("ST_VERSION"));
    SettingsViewController::updateDefaultValue(0, QStringLiteral("ST_VIDEO_ORIENTATION"));
    for (const QString &key : kValuedKeys) {
        EXPECT_TRUE(AllApp::valueForSettingKey(key).isValid()) << key.toStdString();
    }
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VERSION")),
              Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
    // Traced from the registrations above: the registered orientation 0 comes out as 1 in the
    // command, while resolution, audio source, camera and marker come out as 0, 1, 0 and 0.
    const QVariantMap command = AllApp::assembleSettings(std::nullopt);
    EXPECT_EQ(command.value("tweak.ex.resolution"), QVariant(qlonglong{0}));
    EXPECT_EQ(command.value("tweak.ex.orientation"), QVariant(qlonglong{1}));
    EXPECT_EQ(command.value("tweak.ex.audio_source"), QVariant(qlonglong{1}));
    EXPECT_EQ(command.value("tweak.ex.cam_source"), QVariant(qlonglong{0}));
    EXPECT_EQ(command.value("tweak.ex.float_marker"), QVariant(qlonglong{0}));
}

// The screen made from the shipped settings file, with the application configuration and a
// device of the test's choice.
class SettingsScreenTest : public SettingsDefaultsTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so the configuration and the defaults go into the test's own
        // store.
        SettingsDefaultsTest::SetUp();
        // The handle and the host reappear in the expected share text and mail body.
        writeAppConfiguration(R"({"twitter_handle": "@pivoramaker",
                                  "package_host": "repo.pivora.example"})");
        SettingsViewController::setupDefaultValues();
        SettingsViewController::updateDefaultValue(QStringLiteral("1.0.0"),
                                                   QStringLiteral("ST_VERSION"));
    }
    void TearDown() override {
        // Removed before the base TearDown, so no later test reads this configuration file.
        QFile::remove(AppConfiguration::defaultPath());
        SettingsDefaultsTest::TearDown();
    }

    ActivitySheet *shareFrom(SettingsViewController &screen) {
        // Records a failure and returns nullptr when the row is missing. Otherwise it clicks 5
        // pixels in from the left at mid-height and finds the sheet among the screen's children by
        // its object name.
        SettingsRow *share = screen.cellForKey(QStringLiteral("ST_SHARE_ME"));
        EXPECT_NE(share, nullptr);
        if (share == nullptr) {
            return nullptr;
        }
        QTest::mouseClick(share, Qt::LeftButton, {}, QPoint(5, share->height() / 2));
        return screen.findChild<ActivitySheet *>(QStringLiteral("pivora-activity-sheet"));
    }
};

TEST_F(SettingsScreenTest, CellsHaveTextLeftDetailRightAndDisclosureForButtons) {
    SettingsViewController screen;
    screen.resize(420, 760);
    screen.show();
    ASSERT_FALSE(screen.cells().isEmpty());
    // Every cell keeps its text on the left and its detail on the right, both vertically centred.
    for (SettingsRow *cell : screen.cells()) {
        SCOPED_TRACE(cell->objectName().toStdString());
        EXPECT_EQ(cell->textLabel()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        EXPECT_EQ(cell->detailLabel()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    EXPECT_EQ(screen.cellForKey("ST_SHARE_ME")->accessoryType(),
              SettingsRow::Accessory::DisclosureIndicator);
    EXPECT_EQ(screen.cellForKey("ST_SUPPORT")->accessoryType(), SettingsRow::Accessory::None);
    EXPECT_EQ(screen.cellForKey("ST_VIDEO_RESOLUTION")->accessoryType(),
              SettingsRow::Accessory::DisclosureIndicator);
    // "1.0.0" comes from SetUp. The resolution's detail is the title of its registered default.
    EXPECT_EQ(screen.cellForKey("ST_VERSION")->detailLabel()->text(), "1.0.0");
    EXPECT_EQ(screen.cellForKey("ST_VIDEO_RESOLUTION")->detailLabel()->text(), "Full Screen");

    // Kept with the build's test output for a look; not part of the verdict.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    screen.grab().save(shots + QStringLiteral("/settings-screen.png"));
}

TEST_F(SettingsScreenTest, TheShareRowOpensAPopoverAtTheCellOnAPadAndAModalSheetOnAPhone) {
    const QString text = QStringLiteral(
        "I recommend #Pivora. You can record your screen to video easily! @pivoramaker\n"
        "http://repo.pivora.example/onepackage.php?bundleid=tv.taldor.rec");
    {
        // A device with the pad idiom, installed only for this block.
        auto pad = std::make_shared<FakeDevice>();
        pad->idiom = Device::Idiom::Pad;
        ScopedService<Device, FakeDevice> device(pad);
        SettingsViewController screen;
        screen.resize(420, 760);
        screen.show();
        ActivitySheet *sheet = shareFrom(screen);
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isPopover());
        EXPECT_EQ(sheet->sharedText(), text);
        SettingsRow *cell = screen.cellForKey(QStringLiteral("ST_SHARE_ME"));
        const QRect at(cell->mapToGlobal(QPoint(0, 0)), cell->size());
        // Centred on the cell within 4 pixels, with the sheet's top at the cell's bottom or its
        // bottom at the cell's top.
        EXPECT_LE(std::abs(sheet->frameGeometry().center().x() - at.center().x()), 4);
        EXPECT_TRUE(std::abs(sheet->frameGeometry().top() - at.bottom()) <= 4 ||
                    std::abs(sheet->frameGeometry().bottom() - at.top()) <= 4);
        sheet->close();
    }
    {
        // A FakeDevice with its idiom left as constructed, which the test expects to give a modal
        // sheet.
        ScopedService<Device, FakeDevice> device(std::make_shared<FakeDevice>());
        SettingsViewController screen;
        screen.show();
        ActivitySheet *sheet = shareFrom(screen);
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(sheet->isPopover());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->sharedText(), text);
        sheet->close();
    }
}

TEST_F(SettingsScreenTest, TheSupportMailBodyHasTheExactForm) {
    const std::shared_ptr<BRDevice> device = BRDevice::currentDevice();
    // A copy of the shared device, restored at the end so later tests see the original values.
    const BRDevice saved = *device;
    device->setModel(QStringLiteral("PC"));
    device->setOsVersion(QStringLiteral("9.1"));
    device->setOsLocale(QStringLiteral("en-us"));
    device->setJailbroken(true);
    device->setCountryCode(QStringLiteral("US"));

    SettingsViewController screen;
    screen.loadViewIfNeeded();
    // The screen is its own delegate, so the mail body comes from the screen's own code.
    ASSERT_EQ(screen.delegate(), &screen);
    const SettingsRowDescription support =
        screen.cellForKey(QStringLiteral("ST_SUPPORT"))->specifier();
    // The jailbroken flag appears as 1, and the other device fields appear in order, separated by
    // commas.
    EXPECT_EQ(screen.delegate()->mailComposeBody(&screen, support),
              QStringLiteral("\n\n\n\n-----------\n"
                             "Don't hesitate to contact Support if you found a bug, need a new "
                             "feature or any help.\n---\n"
                             "PC, 9.1, en-us, 1, US\n\n-----------\n"
                             "Find me on Twitter: @pivoramaker\n\n"));
    const SettingsRowDescription share =
        screen.cellForKey(QStringLiteral("ST_SHARE_ME"))->specifier();
    // Only the support row has a mail body; for the share row the body is empty.
    EXPECT_TRUE(screen.delegate()->mailComposeBody(&screen, share).isEmpty());

    device->setJailbroken(false);
    // A percent sign in the model must appear literally, and the flag now reads 0.
    device->setModel(QStringLiteral("100% PC"));
    EXPECT_TRUE(
        SettingsViewController::supportMailBody().contains("\n100% PC, 9.1, en-us, 0, US\n"));
    *device = saved;
}

TEST_F(SettingsScreenTest, TheMarkerObservationEndsWithTheScreen) {
    {
        // The screen exists only inside this block; its view is loaded and the marker changed
        // while it is alive.
        SettingsViewController screen;
        screen.loadViewIfNeeded();
        AllApp::setSettingVaule(1, QStringLiteral("ST_FLOAT_MARKER"));
    }
    // A change after the screen is gone reaches no observer (a sanitizer build would see one).
    AllApp::setSettingVaule(0, QStringLiteral("ST_FLOAT_MARKER"));
    // The value written after the screen is gone is stored normally.
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_FLOAT_MARKER")), 0);
}

}  // namespace
