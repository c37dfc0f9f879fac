/*
 * Locates and loads the application bundle. findResourcePath walks up from the running
 * executable's folder to a share/pivora that holds Info.plist. The constructor parses that
 * Info.plist into the information dictionary. main() builds the shared instance once under a
 * mutex, and setMain() swaps it. Failures are logged and leave an empty path or dictionary.
 */
#include "platform/qt/core/Bundle.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/core/PropertyList.h"

namespace {

QString executableFolder() {
    char buffer[4096];
    // readlink adds no terminator, so one byte is held back and the returned length builds the
    // array.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    return QFileInfo(QFile::decodeName(QByteArray(buffer, length))).absolutePath();
}

QString findResourcePath() {
    QDir folder(executableFolder());
    // Level 0 is the executable's own folder: for /opt/p/bin/app it tries /opt/p/bin/share/pivora,
    // /opt/p/share/pivora, /opt/share/pivora and /share/pivora, stopping early when cdUp is
    // already at the root.
    for (int level = 0; level < 4; ++level) {
        const QString candidate = folder.absoluteFilePath(QStringLiteral("share/pivora"));
        if (QFileInfo::exists(candidate + QStringLiteral("/Info.plist"))) {
            return candidate;
        }
        if (!folder.cdUp()) {
            break;
        }
    }
    logLine("No bundle resources (share/pivora/Info.plist) beside %s",
            qPrintable(executableFolder()));
    // An empty path gives a Bundle with an empty dictionary, whose pathForResource always returns
    // empty.
    return {};
}

struct MainBundle {
    std::mutex mutex;
    std::shared_ptr<const Bundle> bundle;
};

MainBundle &mainBundle() {
    static MainBundle instance;
    return instance;
}

}  // namespace

Bundle::Bundle(QString resourcePath) : resourcePath_(std::move(resourcePath)) {
    if (resourcePath_.isEmpty()) {
        return;
    }
    const QString path = resourcePath_ + QStringLiteral("/Info.plist");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine("Can't read %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return;
    }
    QString error;
    const QVariant info = PropertyList::read(file.readAll(), &error);
    if (info.typeId() != QMetaType::QVariantMap) {
        logLine("%s is not a dictionary property list%s%s", qPrintable(path),
                error.isEmpty() ? "" : ": ", qPrintable(error));
        return;
    }
    info_ = info.toMap();
}

std::shared_ptr<const Bundle> Bundle::main() {
    std::lock_guard lock(mainBundle().mutex);
    if (!mainBundle().bundle) {
        // Made under the lock, so concurrent first calls share one search; after setMain with an
        // empty pointer, the next call searches again.
        mainBundle().bundle = std::make_shared<const Bundle>(findResourcePath());
    }
    return mainBundle().bundle;
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard lock(mainBundle().mutex);
    mainBundle().bundle = std::move(bundle);
}

QString Bundle::bundleIdentifier() const {
    return info_.value(QStringLiteral("CFBundleIdentifier")).toString();
}

QString Bundle::pathForResource(const QString &name, const QString &type) const {
    if (resourcePath_.isEmpty() || !PathText::isSafeFileName(name) ||
        (!type.isEmpty() && !PathText::isSafeFileName(type))) {
        return {};
    }
    const QString file = type.isEmpty() ? name : PathText::appendingExtension(name, type);
    const QString path = PathText::appendingComponent(resourcePath_, file);
    return QFileInfo::exists(path) ? path : QString();
}
