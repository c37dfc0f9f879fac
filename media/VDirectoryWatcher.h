#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// Tells its owner that an entry of one folder was added, removed or renamed, or that a file in
// it was closed after writing. Changes inside subfolders are not reported. The folder's events
// come from inotify through a socket notifier on the thread that started the watcher, so the
// callback runs on that thread (the main queue's, for the folder browser) and only while its
// event loop turns; the watcher has no thread of its own. A burst of changes read in one turn
// brings one call.
//
// Every method is called on the thread that started the watcher. The watcher owns the inotify
// descriptor and the notifier; invalidate() and the destructor close them. The callback may
// destroy the watcher. When the watched folder itself is deleted, the watcher invalidates
// itself after reporting the last deletions inside it.
class VDirectoryWatcher {
public:
    using ChangeBlock = std::function<void()>;

    // A started watcher, or nullptr when the path or the callback is empty, the calling thread
    // has no event loop, or the folder cannot be watched.
    static std::shared_ptr<VDirectoryWatcher> watchDir(const QString &path, ChangeBlock watchBlock);

    VDirectoryWatcher();
    ~VDirectoryWatcher();
    VDirectoryWatcher(const VDirectoryWatcher &) = delete;
    VDirectoryWatcher &operator=(const VDirectoryWatcher &) = delete;

    // Starts watching the folder; false, with nothing left open, when the watcher is already
    // watching or a step fails.
    bool doStartMonitoringDirectory(const QString &path);
    // Stops watching and closes everything; the watcher may be started again afterwards.
    void invalidate();
    // The notifier's handler: reads the pending events and calls the callback once.
    void kqueueFired();

    // The folder's watch descriptor within kq(), or -1. The folder itself is not held open.
    int dirFD() const { return dirFD_; }
    // The inotify descriptor, or -1.
    int kq() const { return kq_; }
    // The notifier on kq(), or nullptr.
    QSocketNotifier *dirKQRef() const { return dirKQRef_; }

    const ChangeBlock &changeBlk() const { return changeBlk_; }
    void setChangeBlk(ChangeBlock block) { changeBlk_ = std::move(block); }

private:
    void releaseNotifier();

    int dirFD_ = -1;
    int kq_ = -1;
    QSocketNotifier *dirKQRef_ = nullptr;
    ChangeBlock changeBlk_;
    // True while kqueueFired() runs: the notifier is then deleted later, not in its own signal.
    bool firing_ = false;
    // Expires with the watcher, so kqueueFired() knows when its callback destroyed it.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};
