/*
 * Helpers for reading bundle info, building folder paths under the app container's home, moving
 * and removing files, and showing two name-input dialogs. Both dialogs build an alert with
 * makeInputAlert. The alert's tap handler reads the typed text and queues the real work on the
 * main queue. That work writes its result into an Outcome shared with the alert's dismiss handler.
 * The dismiss handler then shows an error alert only if the Outcome already records a failure.
 */
#include "utility/NLUtility.h"

#include <memory>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/ErrorKeys.h"
#include "platform/foundation/Log.h"
#include "platform/qt/core/AppContainer.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/widgets/Alert.h"

namespace {

const QString kInputTitle = QStringLiteral("Please input the new name");
const QString kCancelTitle = QStringLiteral("Cancel");
const QString kOkTitle = QStringLiteral("OK");
const QString kErrorTitle = QStringLiteral("Error");
const QString kErrorButtonTitle = QStringLiteral("Okay");
const QString kRenameTakenMessage = QStringLiteral("File name taken. Please use a different name.");
const QString kInputTakenMessage = QStringLiteral("The name taken. Please use a different name.");

// The name-input alert both dialogs show; "OK" only while the field holds some text.
std::shared_ptr<Alert> makeInputAlert(const QString &text) {
    auto alert = std::make_shared<Alert>();
    alert->title = kInputTitle;
    alert->message = QString(QLatin1String(""));
    alert->style = Alert::Style::PlainTextInput;
    alert->cancelButtonTitle = kCancelTitle;
    alert->otherButtonTitles = {kOkTitle};
    alert->text = text;
    alert->clearButtonWhileEditing = true;
    // The handler reads the live field text, so an empty name can never be confirmed with "OK".
    alert->shouldEnableFirstOtherButtonHandler = [](const Alert &shown) {
        return !shown.textFieldText().isEmpty();
    };
    return alert;
}

void showErrorAlert(const QString &message) {
    auto alert = std::make_shared<Alert>();
    alert->title = kErrorTitle;
    alert->message = message;
    alert->cancelButtonTitle = kErrorButtonTitle;
    AlertPresenter::current()->show(std::move(alert));
}

}  // namespace

// ---- The application bundle

QVariant NLUtility::appInfo(const QString &key) {
    // A null key returns an invalid value without asking the bundle.
    if (key.isNull()) {
        return {};
    }
    return Bundle::main()->objectForInfoDictionaryKey(key);
}

QString NLUtility::appVersion() {
    return appInfo(QStringLiteral("CFBundleVersion")).toString();
}

QString NLUtility::appBundleId() {
    return Bundle::main()->bundleIdentifier();
}

// ---- Folders

QString NLUtility::homeDir() {
    return AppContainer::homeDirectory();
}

QString NLUtility::docDir() {
    return homeDir() + QStringLiteral("/Documents");
}

QString NLUtility::tmpDir() {
    return homeDir() + QStringLiteral("/tmp");
}

// The argument is ignored, so every call returns the same caches folder.
QString NLUtility::cachesPath(const QString &) {
    return homeDir() + QStringLiteral("/Library/Caches");
}

QString NLUtility::documentsPath(const QString &name) {
    return homeDir() + QStringLiteral("/Documents/") + name;
}

QString NLUtility::getDirPathCreateIfNeed(const QString &path) {
    // An empty path is returned unchanged with nothing created. An existing item is left as it is.
    // The path is returned whether or not creation worked.
    if (!path.isEmpty() && !FileManager::itemExists(path)) {
        FileManager::createDirectory(path, true);
    }
    return path;
}

// ---- Files

bool NLUtility::creatableAtFilePath(const QString &path, bool overrideExisting, ErrorPtr *error) {
    // The error is cleared first, so a true result always leaves it empty.
    if (error != nullptr) {
        error->reset();
    }
    bool creatable = false;
    ErrorPtr removalError;
    if (path.isEmpty()) {
        creatable = false;
    } else if (!FileManager::itemExists(path)) {
        creatable = true;
    } else if (overrideExisting) {
        // An existing item counts as creatable only once it has been removed.
        creatable = FileManager::removeItem(path, &removalError);
    }
    if (!creatable && error != nullptr) {
        *error = removalError ? removalError : NLUtility::cantWriteError();
    }
    return creatable;
}

bool NLUtility::moveItem(const QString &source, const QString &dir, const QString &name) {
    if (source.isEmpty() || dir.isEmpty()) {
        return false;
    }
    // Only a null name keeps the source's own last component. An empty, non-null name is passed on
    // and checked like any other name.
    const QString fileName = name.isNull() ? PathText::lastComponent(source) : name;
    if (!PathText::isSafeFileName(fileName)) {
        logLine("Refusing to move %s to the name \"%s\"", qPrintable(source), qPrintable(fileName));
        return false;
    }
    const QString target = PathText::appendingComponent(dir, fileName);
    // The destination folder is created before the move so that a new folder can receive the file.
    getDirPathCreateIfNeed(dir);
    return FileManager::moveItem(source, target);
}

bool NLUtility::moveItem(const QString &source, const QString &dir) {
    return moveItem(source, dir, QString());
}

bool NLUtility::moveItemAtSrc(const QString &source, const QString &destination) {
    // For example, "/a/b/c.txt" splits into the folder "/a/b" and the name "c.txt".
    return moveItem(source, PathText::deletingLastComponent(destination),
                    PathText::lastComponent(destination));
}

bool NLUtility::moveItemToDocDir(const QUrl &url) {
    if (url.isEmpty() || !url.isLocalFile()) {
        return false;
    }
    // The move's result is ignored, so any local file URL returns true.
    moveItem(url.toLocalFile(), docDir());
    return true;
}

void NLUtility::removeItemAtPath(const QString &path) {
    FileManager::removeItem(path);
}

// ---- Dialogs

void NLUtility::renameFileNameAtPath(const QString &path,
                                     std::function<void(const QString &newPath)> complete) {
    // The Outcome starts as succeeded, so a cancelled dialog, or one dismissed before the queued
    // work runs, shows no error.
    struct Outcome {
        bool succeeded = true;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString extension = PathText::extension(path);

    std::shared_ptr<Alert> alert =
        makeInputAlert(PathText::deletingExtension(PathText::lastComponent(path)));
    // The handler holds a weak pointer because the alert owns its handlers. A shared pointer
    // captured here would keep the alert alive through itself.
    std::weak_ptr<Alert> weakAlert = alert;
    alert->tapHandler = [weakAlert, outcome, path, extension, complete](int index) {
        std::shared_ptr<Alert> tapped = weakAlert.lock();
        // Every button other than the first other button ("OK") does nothing.
        if (!tapped || index != tapped->firstOtherButtonIndex()) {
            return;  // "Cancel"
        }
        const QString typed = tapped->textFieldText();
        DispatchQueue::main().async([outcome, path, extension, complete, typed] {
            if (!PathText::isSafeFileName(typed)) {
                // A typed "/" or ".." would put the file in another folder.
                outcome->succeeded = false;
                return;
            }
            QString newPath =
                PathText::appendingComponent(PathText::deletingLastComponent(path), typed);
            // The old extension is added back only when the typed name has none. From
            // "a/report.txt", typing "notes" gives "a/notes.txt", while "notes.md" stays as typed.
            if (PathText::extension(newPath).isEmpty() && !extension.isEmpty()) {
                newPath = PathText::appendingExtension(newPath, extension);
            }
            // Any failed move is reported on dismissal as a taken name.
            outcome->succeeded = FileManager::moveItem(path, newPath);
            if (outcome->succeeded && complete) {
                complete(newPath);
            }
        });
    };
    alert->didDismissHandler = [outcome] {
        if (!outcome->succeeded) {
            showErrorAlert(kRenameTakenMessage);
        }
    };
    AlertPresenter::current()->show(std::move(alert));
}

void NLUtility::getInputWithPlaceholder(
    const QString &text, std::function<bool(const QString &text, QString &message)> decision) {
    // Without a decision, no alert is shown at all.
    if (!decision) {
        logLine("Input dialog asked for without a decision; not shown");
        return;
    }
    struct Outcome {
        bool accepted = true;
        QString message;
    };
    auto outcome = std::make_shared<Outcome>();

    std::shared_ptr<Alert> alert = makeInputAlert(text);
    std::weak_ptr<Alert> weakAlert = alert;
    alert->tapHandler = [weakAlert, outcome, decision](int index) {
        std::shared_ptr<Alert> tapped = weakAlert.lock();
        if (!tapped || index != tapped->firstOtherButtonIndex()) {
            return;
        }
        const QString typed = tapped->textFieldText();
        DispatchQueue::main().async(
            [outcome, decision, typed] { outcome->accepted = decision(typed, outcome->message); });
    };
    alert->didDismissHandler = [outcome] {
        if (!outcome->accepted) {
            showErrorAlert(outcome->message.isEmpty() ? kInputTakenMessage : outcome->message);
        }
    };
    AlertPresenter::current()->show(std::move(alert));
}

ErrorPtr NLUtility::cantWriteError() {
    return Error::make(NLUtility::kErrorDomain, NLUtility::kCantWriteErrorCode,
                       {{kErrorLocalizedDescriptionKey, "Can't write to this path"}});
}
