#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Tells its owner that something changed in a folder or in any folder below it: an entry
// added, removed or renamed, a file closed after writing or its attributes changed. Folders
// that appear later are watched as they appear; links to folders below the root are never
// followed.
//
// Made, used and destroyed on one thread with an event loop; changed() is emitted there, once
// for the events read in one turn. Owns its inotify descriptor and closes it in the destructor.
class FolderTreeWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderTreeWatcher(QString root, QObject *parent = nullptr);
    ~FolderTreeWatcher() override;
    FolderTreeWatcher(const FolderTreeWatcher &) = delete;
    FolderTreeWatcher &operator=(const FolderTreeWatcher &) = delete;

    // False when the root could not be watched (missing, unreadable, no inotify).
    bool isWatching() const { return !folders_.isEmpty(); }

signals:
    void changed();

private:
    // The folder's watch descriptor (an existing watch of the same folder keeps its own), or -1.
    int watch(const QString &folder);
    void addTree(const QString &folder);
    void readEvents();

    QString root_;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QHash<int, QString> folders_;  // watch descriptor -> folder path
};
