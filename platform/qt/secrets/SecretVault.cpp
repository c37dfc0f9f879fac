#include "platform/qt/secrets/SecretVault.h"

#include "platform/foundation/Log.h"
#include "platform/qt/core/CurrentService.h"

namespace {

CurrentService<SecretVault> &currentSecretVaultInstance() {
    static CurrentService<SecretVault> instance(
        [] { return std::make_shared<SecretVault>(SecretFile::defaultPath()); });
    return instance;
}

using Status = SecretServiceClient::Status;

}  // namespace

SecretVault::SecretVault(QString fallbackPath, std::chrono::milliseconds connectTimeout)
    : service_(connectTimeout), file_(std::move(fallbackPath)) {}

DispatchQueue &SecretVault::backgroundQueue() {
    static const std::shared_ptr<DispatchQueue> queue =
        DispatchQueue::createSerial("SecretVaultQueue");
    return *queue;
}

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
            // A copy that the file kept while no service answered is stale now; while it stays,
            // it is what a lookup finds.
            if (!file_.remove(service, &message)) {
                logLine("Secret store: can't remove \"%s\" from the secrets file: %s",
                        qPrintable(service), qPrintable(message));
                return false;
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
    QString message;
    if (status == Status::Unreachable) {
        noteFallback(reason);
        // The service may still hold a copy; the mark keeps it from coming back.
        if (!file_.markRemoved(service, &message)) {
            logLine("Secret store: can't remove \"%s\" from the secrets file: %s",
                    qPrintable(service), qPrintable(message));
            return false;
        }
        return true;
    }
    if (status == Status::Failed) {
        // Left as it was, file included: a copy there is newer than the service's.
        logLine("Secret store: can't remove \"%s\": %s", qPrintable(service), reason.c_str());
        return false;
    }
    if (!file_.remove(service, &message)) {
        logLine("Secret store: can't remove \"%s\" from the secrets file: %s", qPrintable(service),
                qPrintable(message));
        return false;
    }
    return true;
}

std::optional<QByteArray> SecretVault::lookup(const QString &service) {
    // What the file holds was stored or removed while no service answered, after the service's
    // copy was made (a store that reaches the service takes it out of the file): it wins.
    bool failed = false;
    bool held = false;
    QString message;
    std::optional<QByteArray> kept = file_.lookup(service, &failed, &message, &held);
    if (failed) {
        logLine("Secret store: can't read \"%s\" from the secrets file: %s", qPrintable(service),
                qPrintable(message));
    }
    if (held) {
        return kept;
    }
    std::string reason;
    const SecretServiceClient::Lookup found = service_.lookup(service.toStdString(), &reason);
    switch (found.status) {
        case Status::Done:
            return QByteArray::fromStdString(found.secret);
        case Status::Unreachable:
            noteFallback(reason);
            break;
        case Status::NotFound:
            break;
        case Status::Failed:
            logLine("Secret store: can't read \"%s\": %s", qPrintable(service), reason.c_str());
            break;
    }
    return std::nullopt;
}

void SecretVault::noteFallback(const std::string &reason) {
    std::call_once(fallbackLogged_, [&] {
        logLine("Secret store: no Secret Service answers (%s); secrets are kept in %s",
                reason.c_str(), qPrintable(file_.path()));
    });
}
