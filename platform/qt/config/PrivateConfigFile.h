#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// Configuration files that may steer the program (service addresses, deployment values): a JSON
// object in a regular file that belongs to this user and that neither group nor others may
// read or write. Links are not followed. Main thread or any thread; nothing is kept.
namespace PrivateConfigFile {

// The file's JSON object; none, with the reason in `reason`, when the file is missing (the
// reason then starts "no configuration file"), is not a regular file of this user, is open to
// group or others, is larger than 64 KiB or is not a JSON object.
std::optional<QJsonObject> readObject(const QString &path, QString *reason = nullptr);

// True for a service address that configuration may name: https, or http to this machine
// only (localhost or a loopback address), with a host and without user or password.
bool isAllowedServiceUrl(const QUrl &url);

}  // namespace PrivateConfigFile
