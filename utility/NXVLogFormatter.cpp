/*
 * Formats log lines with one date formatter shared by the whole process. The first constructor,
 * under the setUp mutex, takes the formatter cached in the creating thread's dictionary or makes
 * and caches one, records it in owner and publishes its raw pointer through the atomic.
 * formatLogMessage only loads that pointer and takes no lock.
 */
#include "utility/NXVLogFormatter.h"

#include <QLocale>

#include <any>
#include <atomic>
#include <mutex>

#include "platform/qt/core/ThreadDictionary.h"

namespace {

struct Shared {
    std::mutex setUp;
    // Set once and then only read, by any thread, without a lock.
    std::atomic<const DateFormatter *> formatter{nullptr};
    // Keeps the published formatter alive; it is set before the pointer is stored, so a reader
    // that sees the pointer sees a live object.
    std::shared_ptr<const DateFormatter> owner;
};

Shared &shared() {
    static Shared instance;
    return instance;
}

QString levelLetter(int flag) {
    switch (flag) {
        case LogMessage::Error:
            return QStringLiteral("E");
        case LogMessage::Warning:
            return QStringLiteral("W");
        case LogMessage::Info:
            return QStringLiteral("I");
        case LogMessage::Debug:
            return QStringLiteral("D");
        default:
            return QStringLiteral("V");
    }
}

}  // namespace

NXVLogFormatter::NXVLogFormatter() {
    std::lock_guard lock(shared().setUp);
    if (shared().owner) {
        return;
    }
    auto &dictionary = ThreadDictionary::current();
    const QString key = QLatin1String(kCachedDateFormatterKey);
    std::shared_ptr<const DateFormatter> formatter;
    const auto found = dictionary.find(key);
    if (found != dictionary.end()) {
        // any_cast on a pointer yields null when the entry holds another type; a new formatter
        // then replaces that entry.
        if (const auto *cached =
                std::any_cast<std::shared_ptr<const DateFormatter>>(&found->second)) {
            formatter = *cached;
        }
    }
    if (!formatter) {
        formatter = std::make_shared<const DateFormatter>(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"),
                                                          QLocale());
        dictionary[key] = formatter;
    }
    shared().owner = formatter;
    shared().formatter.store(formatter.get(), std::memory_order_release);
}

QString NXVLogFormatter::formatLogMessage(const LogMessage &message) const {
    const DateFormatter *formatter = shared().formatter.load(std::memory_order_acquire);
    // Before any constructor, or after a reset, the date part is left empty.
    const QString date =
        formatter != nullptr ? formatter->stringFromDate(message.timestamp) : QString();
    return QStringLiteral("(%1) [%2 %3][%4:%5]: %6")
        .arg(date, message.file, message.function, levelLetter(message.flag),
             QString::number(message.line), message.message);
}

std::shared_ptr<const DateFormatter> NXVLogFormatter::sharedDateFormatter() {
    std::lock_guard lock(shared().setUp);
    return shared().owner;
}

void NXVLogFormatter::resetSharedDateFormatter() {
    std::lock_guard lock(shared().setUp);
    // Only the process-wide hold is dropped; the thread dictionary keeps its copy, so a new
    // NXVLogFormatter on that thread picks the same formatter up again.
    shared().formatter.store(nullptr, std::memory_order_release);
    shared().owner.reset();
}
