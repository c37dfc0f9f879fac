#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/qt/secrets/SecretFile.h"
#include "platform/qt/secrets/SecretServiceClient.h"

// Where the program's secrets live: the Secret Service on the session bus; where none answers,
// a file that only the user may read (SecretFile), and a line in the log, once, says so.
// Secrets stored, or removed, while no service answered stay so once one does (over an older copy
// the service keeps), until the next store or removal of their service text that reaches the
// service, which also takes them out of the file. Secrets are never logged. Safe to use from any
// thread; calls block until the service answers, so a thread that must not wait (the window's)
// hands its secret work to runInBackground().
class SecretVault {
public:
    // A bus or service that does not answer within the connect timeout counts as none.
    explicit SecretVault(QString fallbackPath, std::chrono::milliseconds connectTimeout =
                                                   SecretServiceClient::kDefaultConnectTimeout);

    // The vault in use: the one with SecretFile::defaultPath(), unless a test installed another.
    static std::shared_ptr<SecretVault> current();
    // Installs a vault; an empty pointer goes back to the default one.
    static void setCurrent(std::shared_ptr<SecretVault> vault);

    // Stores the secret under the service text, replacing what was there; false when it could
    // not be stored (the old secret, or none, stays).
    bool store(const QString &service, const QByteArray &secret);
    // True also when there was nothing to remove.
    bool remove(const QString &service);
    // Nothing when no secret is kept under the service text, or when it could not be read.
    std::optional<QByteArray> lookup(const QString &service);

    const QString &fallbackPath() const { return file_.path(); }

    // Runs `work` on the secrets' own thread, after the work handed there before it, then
    // `done` with its result on the main thread, unless `context` is gone by then. Called on
    // the main thread.
    template <typename Result>
    static void runInBackground(QObject *context, std::function<Result()> work,
                                std::function<void(Result)> done) {
        auto guard = std::make_shared<QPointer<QObject>>(context);
        backgroundQueue().async([guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            DispatchQueue::main().async([guard, done = std::move(done), result] {
                if (*guard) {
                    done(std::move(*result));
                }
            });
        });
    }

private:
    // Serial, named, made on first use.
    static DispatchQueue &backgroundQueue();
    void noteFallback(const std::string &reason);

    SecretServiceClient service_;
    SecretFile file_;
    std::once_flag fallbackLogged_;
};
