/*
 * Builds a recorder from the start command's dictionary, picks a half-resolution size from the
 * current device, makes the recordings folder and shows the recording-name prompt.
 * createRecorderWithInfo reads the dictionary with AllApp::integerValue and asks
 * calcHalfResolution for a size only for file output. getInputWithPlaceholder chains three steps:
 * a prompt alert, a main-queue call to the caller's block, and, after the prompt's dismissal, an
 * error alert from showRefusal when the block refused the name.
 */
#include "app/AllAppTweak.h"

#include <algorithm>
#include <cmath>

#include "app/AllApp.h"
#include "app/TweakChannel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/qt/core/AppContainer.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/widgets/Alert.h"

namespace {

const QString kProductName = QStringLiteral("Pivora");
constexpr int32_t kNetworkResolution = 480;

const QString kPromptTitle = QStringLiteral("Pivora");
const QString kPromptMessage = QStringLiteral("Please input the recording name");
const QString kPromptCancel = QStringLiteral("Cancel");
const QString kPromptStart = QStringLiteral("Start Recording");
const QString kErrorTitle = QStringLiteral("Pivora Error");
const QString kErrorDefaultMessage = QStringLiteral("The name taken. Please use a different name.");
const QString kErrorButton = QStringLiteral("Okay");

// Only a QString value is parsed. Any other type, including the invalid variant of a missing key,
// gives no URL.
std::optional<Url> urlOf(const QVariant &value) {
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return std::nullopt;
    }
    return Url::URLWithString(value.toString().toStdString());
}

// One-button error alert carrying the given message.
void showRefusal(const QString &message) {
    auto alert = std::make_shared<Alert>();
    alert->title = kErrorTitle;
    alert->message = message;
    alert->cancelButtonTitle = kErrorButton;
    AlertPresenter::current()->show(std::move(alert));
}

}  // namespace

std::shared_ptr<TDRecorder> AllAppTweak::createRecorderWithInfo(const QVariantMap &info,
                                                                TDRecorder::ErrorBlock errorBlock) {
    const std::optional<Url> url = urlOf(info.value(QLatin1String(TweakChannel::kUrlKey)));
    const int32_t audioSource =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kAudioSourceKey)));
    const int32_t orientation =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kOrientationKey)));
    const int32_t resolution =
        AllApp::integerValue(info.value(QLatin1String(TweakChannel::kResolutionKey)));

    auto config = TDRecorderConfigure::defaultConfigureForRecordScreenVoiceWithOutputUrl(url);
    // Any non-zero value, negative ones included, becomes 1.
    config->setAudioSource(audioSource != 0 ? 1 : 0);
    config->setOrientation(orientation);
    // The resolution entry matters only for file output: 1 picks the device table, and any other
    // value keeps the default configuration's resolution. A network URL, and no URL at all, both
    // take the else branch and get 480.
    if (url && url->isFileURL()) {
        config->setResolution(resolution == 1 ? calcHalfResolution() : config->resolution());
    } else {
        config->setResolution(kNetworkResolution);
    }
    return TDRecorder::initWithConfigure(std::move(config), std::move(errorBlock));
}

int32_t AllAppTweak::calcHalfResolution() {
    const std::shared_ptr<const Device> device = Device::current();
    // The scale is truncated to an integer, so a 1.5 scale counts as 1 for the pad test and for
    // the table key.
    const auto scale = static_cast<int64_t>(device->mainScreenScale());
    if (device->userInterfaceIdiom() == Device::Idiom::Pad) {
        return scale == 2 ? 720 : 360;
    }
    const QRectF bounds = device->mainScreenBounds();
    const auto longerSide = static_cast<int64_t>(std::max(bounds.width(), bounds.height()));
    // The key is the longer side in pixels. A 320×568-point screen at scale 2 gives 1136, hence
    // 320. A 414×736-point screen at scale 3 gives 2208, hence 720.
    switch (scale * longerSide) {
        case 960:
        case 1136:
            return 320;
        case 1334:
            return 360;
        case 2208:
            return 720;
        default:
            break;
    }
    // Any other screen, a desktop's among them: half of its shorter side in pixels, to the
    // nearest even number (the encoder takes even sizes only).
    const double shorterSide = std::min(bounds.width(), bounds.height()) *
                               static_cast<double>(std::max<int64_t>(scale, 1));
    const auto half = static_cast<int32_t>(std::lround(shorterSide / 4.0) * 2);
    // A screen that gives no size keeps the smallest size the table knows.
    return half >= 2 ? half : 160;
}

QString AllAppTweak::recordingsDir() {
    return getDirPathCreateIfNeed(documentsPath(kProductName));
}

QString AllAppTweak::documentsPath(const QString &name) {
    return AppContainer::homeDirectory() + QStringLiteral("/Documents/") + name;
}

// An existing item of any kind is never touched, and the empty path skips creation altogether. A
// failed creation is only logged, and the path is still returned.
QString AllAppTweak::getDirPathCreateIfNeed(const QString &path) {
    if (!path.isEmpty() && !FileManager::itemExists(path)) {
        ErrorPtr error;
        if (!FileManager::createDirectory(path, true, &error)) {
            logLine("AllAppTweak: can't make %s: %s", qPrintable(path),
                    error ? error->description().c_str() : "unknown error");
        }
    }
    return path;
}

void AllAppTweak::getInputWithPlaceholder(const QString &text, InputCompleteBlock completeBlock) {
    if (!completeBlock) {
        logLine("AllAppTweak: recording-name prompt asked for without a completion; not shown");
        return;
    }
    // Shared by the prompt's handlers until its dismissal has been handled.
    struct Outcome {
        bool accepted = true;
        QString errorText;
    };
    // accepted starts true, so dismissing the prompt with Cancel shows no error alert.
    auto outcome = std::make_shared<Outcome>();

    auto alert = std::make_shared<Alert>();
    alert->title = kPromptTitle;
    alert->message = kPromptMessage;
    alert->style = Alert::Style::PlainTextInput;
    alert->cancelButtonTitle = kPromptCancel;
    alert->otherButtonTitles = {kPromptStart};
    alert->clearButtonWhileEditing = true;
    alert->text = text;
    // Evaluated against the live field text, so Start turns off again when the field is emptied.
    alert->shouldEnableFirstOtherButtonHandler = [](const Alert &shown) {
        return !shown.textFieldText().isEmpty();
    };
    // The tap handler holds the alert only weakly because the alert owns the handler; a strong
    // capture would keep both alive in a cycle.
    std::weak_ptr<Alert> weakAlert = alert;
    alert->tapHandler = [weakAlert, outcome, completeBlock](int index) {
        const std::shared_ptr<Alert> tapped = weakAlert.lock();
        // Only the Start button acts; Cancel and any other index leave the outcome untouched.
        if (!tapped || index != tapped->firstOtherButtonIndex()) {
            return;
        }
        // The text is read now, while the alert still exists, and captured by value for the
        // deferred call.
        const QString typed = tapped->textFieldText();
        // The block runs later on the main queue. It writes its verdict into outcome->accepted and
        // any message into outcome->errorText, both of which didDismissHandler reads.
        DispatchQueue::main().async([outcome, completeBlock, typed] {
            outcome->accepted = completeBlock(typed, outcome->errorText);
        });
    };
    // Runs once the prompt is gone, so the refusal alert is shown after the prompt rather than
    // over it.
    alert->didDismissHandler = [outcome] {
        if (!outcome->accepted) {
            showRefusal(outcome->errorText.isEmpty() ? kErrorDefaultMessage : outcome->errorText);
        }
    };
    AlertPresenter::current()->show(std::move(alert));
}
