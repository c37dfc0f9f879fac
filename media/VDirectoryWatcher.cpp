#include "media/VDirectoryWatcher.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace {

// Entry changes of the folder itself; subfolders have no watch of their own.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;

void closeFd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::shared_ptr<VDirectoryWatcher> VDirectoryWatcher::watchDir(const QString &path,
                                                               ChangeBlock watchBlock) {
    if (path.isEmpty() || !watchBlock) {
        return nullptr;
    }
    auto watcher = std::make_shared<VDirectoryWatcher>();
    watcher->setChangeBlk(std::move(watchBlock));
    if (!watcher->doStartMonitoringDirectory(path)) {
        return nullptr;
    }
    return watcher;
}

VDirectoryWatcher::VDirectoryWatcher() = default;

VDirectoryWatcher::~VDirectoryWatcher() {
    invalidate();
    changeBlk_ = nullptr;
}

bool VDirectoryWatcher::doStartMonitoringDirectory(const QString &path) {
    if (dirKQRef_ != nullptr || dirFD_ != -1 || kq_ != -1) {
        return false;
    }
    // A notifier needs an event loop on this thread; without one no event would ever arrive.
    if (path.isEmpty() || QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // The folder is opened only long enough to name it to inotify, so the watch is on the folder
    // that was opened, not on whatever the path names a moment later. Holding it open would keep
    // a deleted folder alive and its watch with it, so its end would never be seen.
    int folder = ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    kq_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (kq_ < 0) {
        kq_ = -1;
        closeFd(folder);
        return false;
    }
    const std::string byFd = "/proc/self/fd/" + std::to_string(folder);
    int wd = ::inotify_add_watch(kq_, byFd.c_str(), kEntryEvents | IN_ONLYDIR);
    if (wd < 0 && errno == ENOENT) {  // no /proc: the path itself
        wd = ::inotify_add_watch(kq_, native.constData(), kEntryEvents | IN_ONLYDIR);
    }
    closeFd(folder);
    if (wd < 0) {
        closeFd(kq_);
        return false;
    }
    dirFD_ = wd;
    dirKQRef_ = new QSocketNotifier(kq_, QSocketNotifier::Read);
    QObject::connect(dirKQRef_, &QSocketNotifier::activated, dirKQRef_, [this] { kqueueFired(); });
    dirKQRef_->setEnabled(true);
    return true;
}

void VDirectoryWatcher::releaseNotifier() {
    if (dirKQRef_ == nullptr) {
        return;
    }
    QSocketNotifier *notifier = dirKQRef_;
    dirKQRef_ = nullptr;
    notifier->setEnabled(false);
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    if (firing_) {
        notifier->deleteLater();
    } else {
        delete notifier;
    }
}

void VDirectoryWatcher::invalidate() {
    // The notifier goes before its descriptor is closed.
    releaseNotifier();
    closeFd(kq_);  // removes the watch with it
    dirFD_ = -1;
}

void VDirectoryWatcher::kqueueFired() {
    if (kq_ < 0) {
        return;
    }
    // Read everything pending, so a burst brings one call and the notifier does not fire again
    // for events already seen.
    bool changed = false;
    bool watchGone = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(kq_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // An overflow lost events, so something changed.
            if (event->mask & (kEntryEvents | IN_Q_OVERFLOW)) {
                changed = true;
            }
            // The folder was deleted (or its file system unmounted): no event can follow.
            if (event->mask & IN_IGNORED) {
                watchGone = true;
            }
            offset += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }

    std::weak_ptr<char> alive = alive_;
    firing_ = true;
    if (changed && changeBlk_) {
        const ChangeBlock block = changeBlk_;  // the callback may replace or drop it
        block();
        if (alive.expired()) {
            return;  // the callback destroyed the watcher
        }
    }
    if (watchGone) {
        invalidate();
    }
    firing_ = false;
}
