#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <mutex>
#include <optional>

// Secrets kept in one file that only its owner may read or write (mode 0600, in a folder of
// mode 0700), for where no Secret Service answers. The file is a JSON object from service
// text to the secret's bytes in base64; each change is written to a new file that replaces the
// old one, under a lock file, so that several processes can share it and a crash leaves the old
// file or the new one. A service text may also hold a removal mark (JSON null): the secret was
// removed while no Secret Service answered, so a copy the service still keeps is stale. Links
// are not followed. Safe to use from any thread.
class SecretFile {
public:
    explicit SecretFile(QString path);

    // "<data>/pivora/secrets/secrets.json" in the user's data folder.
    static QString defaultPath();

    const QString &path() const { return path_; }

    // False, with the reason in `message` when given, when the file can't be written; the old
    // file then stays as it was.
    bool store(const QString &service, const QByteArray &secret, QString *message = nullptr);
    // Takes the secret or the removal mark out of the file. True also when there was neither.
    bool remove(const QString &service, QString *message = nullptr);
    // Replaces the secret, if any, by a removal mark.
    bool markRemoved(const QString &service, QString *message = nullptr);
    // Nothing when no secret is kept for the service. `failed`, when given, tells a file that
    // could not be read from one that has no such secret; `held`, when given, is true when the
    // file holds the secret or a removal mark for the service.
    std::optional<QByteArray> lookup(const QString &service, bool *failed = nullptr,
                                     QString *message = nullptr, bool *held = nullptr) const;

private:
    // No value removes the entry; a null value is the removal mark.
    bool changeLocked(const QString &service, const std::optional<QJsonValue> &value,
                      QString *message);

    QString path_;
    mutable std::mutex mutex_;
};
