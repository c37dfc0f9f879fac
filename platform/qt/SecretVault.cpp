/*
 * Keeps secrets in the Secret Service and falls back to a secrets file when no service answers.
 * Each call asks the service first; only Unreachable switches to the file, while a service error
 * is logged and reported as a failure. A successful store removes any file copy, and lookup reads
 * the file when the service is unreachable or has no item, so secrets stored while no service
 * answered stay readable. A vault logs its first fallback once.
 */
#include "platform/qt/SecretVault.h"

#include "platform/foundation/Log.h"
#include "platform/qt/CurrentService.h"

namespace {

CurrentService<SecretVault> &currentSecretVaultInstance() {
    // The factory builds a vault over SecretFile's default path; setCurrent installs another.
    static CurrentService<SecretVault> instance(
        [] { return std::make_shared<SecretVault>(SecretFile::defaultPath()); });
    return instance;
}

using Status = SecretServiceClient::Status;

}  // namespace

SecretVault::SecretVault(QString fallbackPath, std::chrono::milliseconds connectTimeout)
    : service_(connectTimeout), file_(std::move(fallbackPath)) {}

std::shared_ptr<SecretVault> SecretVault::current() {
    return currentSecretVaultInstance().get();
}

void SecretVault::setCurrent(std::shared_ptr<SecretVault> vault) {
    currentSecretVaultInstance().set(std::move(vault));
}

bool SecretVault::store(const QString &service, const QByteArray &secret) {
    std::string reason;
    const Status status = service_.store(service.toStdString(), secret.toStdString(), &reason);
    QString message;
    switch (status) {
        case Status::Done:
            // A copy that the file kept while no service answered is stale now.
            if (!file_.remove(service, &message)) {
                logLine("Secret store: can't remove \"%s\" from the secrets file: %s",
                        qPrintable(service), qPrintable(message));
            }
            return true;
        case Status::Unreachable:
            noteFallback(reason);
            if (!file_.store(service, secret, &message)) {
                logLine("Secret store: can't store \"%s\": %s", qPrintable(service),
                        qPrintable(message));
                return false;
            }
            return true;
        // The client's store never yields NotFound; it shares the failure path.
        case Status::NotFound:
        case Status::Failed:
            break;
    }
    logLine("Secret store: can't store \"%s\": %s", qPrintable(service), reason.c_str());
    return false;
}

bool SecretVault::remove(const QString &service) {
    std::string reason;
    const Status status = service_.remove(service.toStdString(), &reason);
    bool removed = true;
    if (status == Status::Unreachable) {
        noteFallback(reason);
    } else if (status == Status::Failed) {
        logLine("Secret store: can't remove \"%s\": %s", qPrintable(service), reason.c_str());
        removed = false;
    }
    QString message;
    // The file is cleared whatever the service said, so a copy kept while no service answered goes
    // too; either failure makes the result false.
    if (!file_.remove(service, &message)) {
        logLine("Secret store: can't remove \"%s\" from the secrets file: %s", qPrintable(service),
                qPrintable(message));
        removed = false;
    }
    return removed;
}

std::optional<QByteArray> SecretVault::lookup(const QString &service) {
    std::string reason;
    const SecretServiceClient::Lookup found = service_.lookup(service.toStdString(), &reason);
    switch (found.status) {
        case Status::Done:
            return QByteArray::fromStdString(found.secret);
        case Status::Unreachable:
            noteFallback(reason);
            break;
        case Status::NotFound:
            // It may have been stored while no service answered.
            break;
        case Status::Failed:
            logLine("Secret store: can't read \"%s\": %s", qPrintable(service), reason.c_str());
            // A service error returns no secret without consulting the file.
            return std::nullopt;
    }
    bool failed = false;
    QString message;
    std::optional<QByteArray> secret = file_.lookup(service, &failed, &message);
    if (failed) {
        logLine("Secret store: can't read \"%s\" from the secrets file: %s", qPrintable(service),
                qPrintable(message));
    }
    return secret;
}

void SecretVault::noteFallback(const std::string &reason) {
    // call_once keeps the note to one line per vault, whichever thread falls back first.
    std::call_once(fallbackLogged_, [&] {
        logLine("Secret store: no Secret Service answers (%s); secrets are kept in %s",
                reason.c_str(), qPrintable(file_.path()));
    });
}
