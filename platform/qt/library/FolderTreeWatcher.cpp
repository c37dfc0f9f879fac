/*
 * Watches a folder and every real folder below it through one inotify descriptor. The constructor
 * watches the root and each subfolder, and keeps a map from watch descriptor to path. It arms a
 * socket notifier only when at least one watch succeeded. Each time the descriptor becomes
 * readable, readEvents drains it and keeps the map in step: it drops removed watches, rewatches
 * moved folders and watches new subtrees. It then emits changed once if anything was read. The map
 * doubles as the watching state, and watch and addTree need a valid descriptor.
 */
#include "platform/qt/library/FolderTreeWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>

namespace {

// This mask is used for every watch. IN_ONLYDIR refuses anything that is not a folder, and
// IN_DONT_FOLLOW refuses a link in place of a folder.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                             IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                             IN_DONT_FOLLOW;

}  // namespace

FolderTreeWatcher::FolderTreeWatcher(QString root, QObject *parent)
    : QObject(parent), root_(std::move(root)) {
    // Nonblocking, so readEvents can read until the queue is empty (read fails with EAGAIN)
    // without stalling the event loop. Close-on-exec keeps child processes from inheriting the
    // descriptor.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without inotify the watcher stays inert: no notifier, fd_ is -1 and the map is empty, so
    // isWatching is false.
    if (fd_ < 0) {
        return;
    }
    addTree(root_);
    // The root could not be watched, so the descriptor is given up and nothing is armed.
    if (folders_.isEmpty()) {
        close(fd_);
        fd_ = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderTreeWatcher::readEvents);
}

FolderTreeWatcher::~FolderTreeWatcher() {
    // The notifier goes before the descriptor it listens on; as a child it would otherwise be
    // deleted only after close, in the QObject destructor.
    delete notifier_;
    if (fd_ >= 0) {
        close(fd_);
    }
}

int FolderTreeWatcher::watch(const QString &folder) {
    // The root itself may be a link (a Videos folder kept on another disk); nothing below it is
    // followed.
    const uint32_t events = folder == root_ ? kEvents & ~uint32_t(IN_DONT_FOLLOW) : kEvents;
    // encodeName turns the path into the file system's bytes. inotify returns the existing
    // descriptor when this folder is already watched.
    return inotify_add_watch(fd_, QFile::encodeName(folder).constData(), events);
}

void FolderTreeWatcher::addTree(const QString &folder) {
    const auto add = [this](const QString &path) {
        const int wd = watch(path);
        if (wd >= 0) {
            folders_.insert(wd, path);
        }
    };
    add(folder);
    // Hidden folders are included. NoSymLinks keeps links out, so the walk never leaves the tree.
    QDirIterator below(folder, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext()) {
        add(below.next());
    }
}

void FolderTreeWatcher::readEvents() {
    // Aligned so the first record can be read in place. The kernel pads each name so the records
    // after it stay aligned too.
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    for (;;) {
        // EINTR retries. Any other failure, including EAGAIN once the queue is empty, or a read of
        // 0 ends the drain.
        const ssize_t count = read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        for (ssize_t at = 0; at < count;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Each record is the fixed header followed by event->len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            any = true;
            // The kernel sends IN_IGNORED once a watch is gone (folder deleted, or removed by
            // inotify_rm_watch), so the map forgets it.
            if (event->mask & IN_IGNORED) {
                folders_.remove(event->wd);
            } else if (event->mask & IN_MOVE_SELF) {
                // A folder moved within the tree was watched again under its new path (its
                // arrival is read first, and a watch of the same folder keeps its descriptor);
                // one moved out has a stale path and is dropped.
                const QString path = folders_.value(event->wd);
                // Rewatching the stored path returns the same descriptor when the folder still
                // sits there, and nothing changes. A gone path (-1) or a different folder there
                // means the old watch is removed and any new one is recorded.
                const int wd = path.isEmpty() ? -1 : watch(path);
                if (wd != event->wd) {
                    inotify_rm_watch(fd_, event->wd);
                    if (wd >= 0) {
                        folders_.insert(wd, path);
                    }
                }
            } else if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                       event->len > 0 && folders_.contains(event->wd)) {
                // A folder created or moved in may already hold subfolders, so its whole subtree
                // is watched, not just the folder.
                addTree(folders_.value(event->wd) + QLatin1Char('/') +
                        QFile::decodeName(event->name));
            }
        }
    }
    // A single changed() covers a whole drain, however many records it read.
    if (any) {
        emit changed();
    }
}
