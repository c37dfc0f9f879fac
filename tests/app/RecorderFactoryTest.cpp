// The recorder factory, the half-resolution table, the recordings folder and the
// recording-name prompt. The factory's recorders are made over the engine's test doubles, so
// their configuration can be read back without capturing anything.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/widgets/FakeAlertPresenter.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/recorder/FakeComponents.h"

namespace {

using namespace TweakChannel;
using qttest::ScopedService;

// Builds a FakeDevice with the given idiom, bounds in points from the origin, and scale; each test
// installs one as the Device service.
std::shared_ptr<FakeDevice> device(Device::Idiom idiom, double width, double height, double scale) {
    auto fake = std::make_shared<FakeDevice>();
    fake->idiom = idiom;
    fake->bounds = QRectF(0, 0, width, height);
    fake->scale = scale;
    return fake;
}

// The 375 by 667 point, scale 2 phone used as the default device in the factory cases.
std::shared_ptr<FakeDevice> phone47() {
    return device(Device::Idiom::Phone, 375, 667, 2);
}

// Sets the URL under kUrlKey in a copy of `more`, so the given entries and the URL arrive
// together.
QVariantMap dictionary(const QString &url, QVariantMap more) {
    more.insert(kUrlKey, url);
    return more;
}

const QString kFileUrl = QStringLiteral("file:///home/u/Documents/Pivora/a.mov");
const QString kRtmpUrl = QStringLiteral("rtmp://live.example/app/secret");

// Each case gives a start dictionary and a device, then the resolution, audio source and
// orientation expected in the recorder's configuration.
TEST(RecorderFactoryTest, MapsTheStartDictionaryOntoTheConfiguration) {
    struct Case {
        const char *what;
        QVariantMap info;
        std::shared_ptr<FakeDevice> device;
        int32_t resolution, audioSource, orientation;
    };
    const qlonglong one = 1;
    // Traced values: rtmp with resolution 1 gives 480, while a file with 1 gives the device's half
    // resolution (360 on phone47). Resolution 0 or 2 keeps 720. A missing audio entry gives 0 and
    // a present one gives 1 (5 becomes 1). Orientation passes through, with a missing entry giving
    // 0.
    const Case cases[] = {
        {"a network URL with resolution 1 records at 480",
         dictionary(
             kRtmpUrl,
             {{kResolutionKey, one}, {kAudioSourceKey, one}, {kOrientationKey, qlonglong{2}}}),
         phone47(), 480, 1, 2},
        {"a file URL with resolution 1 takes half resolution (4.7-inch phone)",
         dictionary(kFileUrl, {{kResolutionKey, one}, {kAudioSourceKey, one}}), phone47(), 360, 1,
         0},
        {"a file URL with resolution 0 keeps 720",
         dictionary(kFileUrl, {{kResolutionKey, qlonglong{0}}, {kAudioSourceKey, one}}), phone47(),
         720, 1, 0},
        {"any other resolution entry keeps 720 too",
         dictionary(kFileUrl, {{kResolutionKey, qlonglong{2}}, {kAudioSourceKey, one}}), phone47(),
         720, 1, 0},
        {"half resolution on a pad at scale 1",
         dictionary(kFileUrl, {{kResolutionKey, one}, {kAudioSourceKey, one}}),
         device(Device::Idiom::Pad, 1024, 768, 1), 360, 1, 0},
        {"a missing audio entry turns sound off", dictionary(kFileUrl, {}), phone47(), 720, 0, 0},
        {"audio 5 and orientation 4 as received",
         dictionary(kFileUrl, {{kAudioSourceKey, qlonglong{5}}, {kOrientationKey, qlonglong{4}}}),
         phone47(), 720, 1, 4},
        {"an orientation outside the codes is passed on unchecked",
         dictionary(kFileUrl, {{kAudioSourceKey, one}, {kOrientationKey, qlonglong{-7}}}),
         phone47(), 720, 1, -7},
        {"integers of other types and texts are read as the settings are",
         dictionary(kFileUrl, {{kResolutionKey, QStringLiteral("1")},
                               {kAudioSourceKey, QVariant::fromValue<uchar>(1)},
                               {kOrientationKey, QVariant::fromValue<uint>(3)}}),
         phone47(), 360, 1, 3},
    };
    // Installed once for the whole loop, so each recorder is built over the test doubles rather
    // than a real capture.
    fake::Install install;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's device is installed for that iteration only, so the half-resolution lookup
        // sees that case's screen.
        ScopedService<Device, FakeDevice> scopedDevice(c.device);
        auto recorder = AllAppTweak::createRecorderWithInfo(c.info, nullptr);
        ASSERT_TRUE(recorder);
        const auto config = recorder->config();
        EXPECT_EQ(config->resolution(), c.resolution);
        EXPECT_EQ(config->audioSource(), c.audioSource);
        EXPECT_EQ(config->orientation(), c.orientation);

        // Whether the output is a file is decided by the "file:" prefix of the URL text; it picks
        // the expected bitrate, 8000000 for files and 1000000 otherwise.
        const bool file = c.info.value(kUrlKey).toString().startsWith(QLatin1String("file:"));
        ASSERT_TRUE(config->outputUrl());
        EXPECT_EQ(config->outputUrl()->isFileURL(), file);
        // absoluteString must give back the exact URL text from the dictionary, with no
        // re-encoding.
        EXPECT_EQ(QString::fromStdString(config->outputUrl()->absoluteString()),
                  c.info.value(kUrlKey).toString());
        // Everything else stays at the defaults.
        EXPECT_EQ(config->videoBitrate(), file ? 8000000 : 1000000);
        EXPECT_FALSE(config->isBroadcast());
        EXPECT_FALSE(config->headers());
        EXPECT_EQ(config->videoSource(), 1);
        EXPECT_EQ(config->audioCodecId(), 2);
        EXPECT_EQ(config->fps(), 30.0);
    }
}

TEST(RecorderFactoryTest, TheApplicationsDictionaryComesBackAsTheSameFile) {
    fake::Install install;
    const std::string path = "/home/u/Documents/Pivora/2016-01-31T17-05-09 #1%.mov";
    // The path holds a space, '#' and '%', which a URL must escape; the recorder's path must still
    // equal the original, so assembling and reading back undo each other.
    const QVariantMap info = AllApp::assembleSettings(Url::fileURLWithPath(path));
    auto recorder = AllAppTweak::createRecorderWithInfo(info, nullptr);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->config()->outputUrl());
    EXPECT_TRUE(recorder->config()->outputUrl()->isFileURL());
    EXPECT_EQ(recorder->config()->outputUrl()->path(), path);
}

TEST(RecorderFactoryTest, NoUsableUrlGivesNoRecorderAndTheRecorderSaysWhy) {
    // No URL entry, text that is not a URL, and a number under the URL key are each expected to
    // give no recorder.
    const QVariantMap infos[] = {
        {},
        dictionary(QStringLiteral("not a url"), {}),
        {{kUrlKey, qlonglong{5}}},
    };
    fake::Install install;
    for (const QVariantMap &info : infos) {
        std::vector<int> codes;
        // The completion records each error code it receives; the expectation below requires
        // exactly one call per input, with code -101.
        auto recorder = AllAppTweak::createRecorderWithInfo(
            info, [&codes](std::shared_ptr<TDRecorder>, ErrorPtr error) {
                codes.push_back(error->code());
            });
        EXPECT_FALSE(recorder);
        // Waits because the error arrives after the factory call has already returned null, not
        // during it.
        ASSERT_TRUE(qttest::waitUntil([&] { return !codes.empty(); }));
        EXPECT_EQ(codes, std::vector<int>{-101});
    }
}

// Listed rows: a pad at scale 2 gives 720, at 1 or 3 gives 360. Phones 480 or 568 points tall give
// 320, 667 gives 360, 736 gives 720. Sideways bounds match the same row, a scale of 2.9 acts as 2,
// and an unspecified idiom at 667 gives 360.
TEST(HalfResolutionTest, FollowsTheTableOfDevices) {
    struct Case {
        const char *what;
        std::shared_ptr<FakeDevice> device;
        int32_t resolution;
    };
    const Case cases[] = {
        {"pad at scale 2", device(Device::Idiom::Pad, 1024, 768, 2), 720},
        {"pad at scale 1", device(Device::Idiom::Pad, 1024, 768, 1), 360},
        {"pad at scale 3", device(Device::Idiom::Pad, 1366, 1024, 3), 360},
        {"3.5-inch phone", device(Device::Idiom::Phone, 320, 480, 2), 320},
        {"4-inch phone", device(Device::Idiom::Phone, 320, 568, 2), 320},
        {"4.7-inch phone", device(Device::Idiom::Phone, 375, 667, 2), 360},
        {"4.7-inch phone held sideways", device(Device::Idiom::Phone, 667, 375, 2), 360},
        {"5.5-inch phone", device(Device::Idiom::Phone, 414, 736, 3), 720},
        {"480 points at scale 1", device(Device::Idiom::Phone, 320, 480, 1), 160},
        {"a scale cut to an integer", device(Device::Idiom::Phone, 375, 667, 2.9), 360},
        {"no idiom answered", device(Device::Idiom::Unspecified, 375, 667, 2), 360},
        // Screens none of the listed rows names: half the shorter side, to an even number.
        {"a desktop screen", device(Device::Idiom::Phone, 1920, 1080, 1), 540},
        {"a desktop screen held upright", device(Device::Idiom::Phone, 1080, 1920, 1), 540},
        {"an odd half rounds to even", device(Device::Idiom::Phone, 1680, 1050, 1), 526},
        {"a shorter side in points at scale 2", device(Device::Idiom::Phone, 1440, 900, 2), 900},
        {"a listed product still wins on a wide screen", device(Device::Idiom::Phone, 960, 540, 1),
         320},
        {"no screen", device(Device::Idiom::Phone, 0, 0, 1), 160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedService<Device, FakeDevice> scopedDevice(c.device);
        EXPECT_EQ(AllAppTweak::calcHalfResolution(), c.resolution);
    }
}

// A home of the test's own, so the folder can be removed and made again.
class RecordingsFolderTest : public ::testing::Test {
protected:
    // Points PIVORA_HOME at the temporary home after saving its previous value, which TearDown
    // puts back.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        previous_ = qgetenv("PIVORA_HOME");
        qputenv("PIVORA_HOME", QFile::encodeName(home_.path()));
    }
    void TearDown() override { qputenv("PIVORA_HOME", previous_); }

    QTemporaryDir home_;
    QByteArray previous_;
};

TEST_F(RecordingsFolderTest, IsMadeAgainWithItsParentsAfterDeletion) {
    const QString expected = home_.path() + QStringLiteral("/Documents/Pivora");
    // The first call both returns home/Documents/<folder> and creates it. After Documents is
    // removed, a second call creates both levels again.
    EXPECT_EQ(AllAppTweak::recordingsDir(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());

    ASSERT_TRUE(QDir(home_.path() + QStringLiteral("/Documents")).removeRecursively());
    EXPECT_EQ(AllAppTweak::recordingsDir(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(RecordingsFolderTest, AFileInItsPlaceIsLeftAlone) {
    // documentsPath gives the same path recordingsDir returns, here occupied by a regular file
    // before any call.
    const QString path = AllAppTweak::documentsPath(QStringLiteral("Pivora"));
    ASSERT_TRUE(QDir().mkpath(home_.path() + QStringLiteral("/Documents")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();

    // The file is returned as the folder's path and is neither replaced nor emptied: it stays a
    // file and still reads "kept".
    EXPECT_EQ(AllAppTweak::recordingsDir(), path);
    EXPECT_TRUE(QFileInfo(path).isFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("kept"));
}

// Installs a FakeAlertPresenter so each shown alert can be inspected through last() and the shown
// list.
class NamePromptTest : public ::testing::Test {
protected:
    ScopedService<AlertPresenter, FakeAlertPresenter> presenter_{
        std::make_shared<FakeAlertPresenter>()};
};

TEST_F(NamePromptTest, ShowsTheFieldWithItsTextAndEnablesStartOnlyWithText) {
    // The completion is never reached here, since no button is tapped; only the prompt's
    // appearance and button state are checked.
    AllAppTweak::getInputWithPlaceholder(QStringLiteral("clip"),
                                         [](const QString &, QString &) { return true; });
    const auto alert = presenter_->last();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, QStringLiteral("Pivora"));
    EXPECT_EQ(alert->message, QStringLiteral("Please input the recording name"));
    EXPECT_EQ(alert->style, Alert::Style::PlainTextInput);
    EXPECT_EQ(alert->buttonTitle(0), QStringLiteral("Cancel"));
    EXPECT_EQ(alert->buttonTitle(1), QStringLiteral("Start Recording"));
    EXPECT_EQ(alert->textFieldText(), QStringLiteral("clip"));
    EXPECT_TRUE(alert->clearButtonWhileEditing);

    // Start (button 1) is enabled for any non-empty text, even one space. With no text it is
    // disabled, and tapping it then returns false.
    EXPECT_TRUE(alert->isFirstOtherButtonEnabled());
    alert->setTextFieldText(QString());
    EXPECT_FALSE(alert->isFirstOtherButtonEnabled());
    EXPECT_FALSE(alert->tapButton(1));
    alert->setTextFieldText(QStringLiteral(" "));
    EXPECT_TRUE(alert->isFirstOtherButtonEnabled());
}

// Each case gives the button tapped, the completion's verdict and the error text it supplies. An
// empty supplied text on refusal shows the default message instead.
TEST_F(NamePromptTest, AnswersTheCompletionsVerdict) {
    struct Case {
        const char *what;
        int button;
        bool verdict;
        const char *errorText;   // what the completion gives back; "" for nothing
        const char *shownError;  // "" for no error alert
    };
    const Case cases[] = {
        {"accepted", 1, true, "", ""},
        {"refused without a text", 1, false, "", "The name taken. Please use a different name."},
        {"refused with a text", 1, false, "Already there", "Already there"},
        {"cancelled", 0, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so the alert count below counts only this case's alerts.
        presenter_->shown.clear();
        std::vector<QString> asked;
        AllAppTweak::getInputWithPlaceholder(QStringLiteral("start"),
                                             [&asked, c](const QString &text, QString &errorText) {
                                                 asked.push_back(text);
                                                 if (*c.errorText) {
                                                     errorText = QString::fromUtf8(c.errorText);
                                                 }
                                                 return c.verdict;
                                             });
        const auto prompt = presenter_->last();
        ASSERT_TRUE(prompt);
        prompt->setTextFieldText(QStringLiteral("typed"));
        ASSERT_TRUE(prompt->tapButton(c.button));
        EXPECT_TRUE(asked.empty()) << "the completion runs on the main queue, after the tap";

        // Queued after the completion and the dismissal, so both have run when it does.
        bool handled = false;
        DispatchQueue::main().async([&handled] { handled = true; });
        ASSERT_TRUE(qttest::waitUntil([&handled] { return handled; }));

        // Two alerts (the prompt and the error) only on a refusal by button 1; one when accepted
        // or cancelled.
        const size_t alerts = *c.shownError ? 2 : 1;
        // The completion receives the typed text only when Start is tapped; Cancel never calls it.
        EXPECT_EQ(asked, c.button == 1 ? std::vector<QString>{QStringLiteral("typed")}
                                       : std::vector<QString>{});
        ASSERT_EQ(presenter_->shown.size(), alerts);
        if (alerts == 2) {
            const auto error = presenter_->last();
            EXPECT_EQ(error->title, QStringLiteral("Pivora Error"));
            EXPECT_EQ(error->message, QString::fromUtf8(c.shownError));
            EXPECT_EQ(error->numberOfButtons(), 1);
            EXPECT_EQ(error->buttonTitle(0), QStringLiteral("Okay"));
        }
    }
}

}  // namespace
