#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// Items of the generic-password class in the Secret Service (org.freedesktop.secrets) on the
// session bus, each found by its "service" attribute; the item's secret is a byte string.
//
// One connection to the session bus and one session with the service are made on first use
// and kept for the following calls; a connection that closed is made again, and a call that
// fails on a kept session (a restarted service no longer knows it) is tried once more on a new
// one. The connection is the process's shared one with the session bus that
// $DBUS_SESSION_BUS_ADDRESS names when it is made (its loss does not end the program). Reaching
// the bus and opening a session with the service take at most the connect timeout together (a
// bus or service that never answers is Unreachable); the call itself then blocks until the
// service answers, which may wait for the user to unlock the collection. Items go to the
// default collection, whose secrets the service gives out only while it is unlocked. Any
// thread may call; calls run one at a time.
class SecretServiceClient {
public:
    // D-Bus's own default wait for a reply.
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{25000};

    explicit SecretServiceClient(std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);
    // Closes the kept connection.
    ~SecretServiceClient();
    SecretServiceClient(const SecretServiceClient &) = delete;
    SecretServiceClient &operator=(const SecretServiceClient &) = delete;

    enum class Status {
        Done,
        NotFound,     // the service answered: no item holds the service text
        Unreachable,  // no bus, or nothing on it answers for the Secret Service
        Failed,       // the service answered with an error (locked and not unlocked, ...)
    };

    struct Lookup {
        Status status = Status::Failed;
        std::string secret;  // set when Done
    };

    // The session bus: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
    // exists; empty when neither. A bus is never launched.
    static std::string sessionBusAddress();

    // Stores the secret under the service text in one call that replaces an item already
    // there, so a failure leaves the old item or none. `message`, when given, gets the reason
    // of a failure (never the secret).
    Status store(const std::string &service, const std::string &secret,
                 std::string *message = nullptr);
    Lookup lookup(const std::string &service, std::string *message = nullptr);
    // Deletes every item of the service text; Done also when there was none.
    Status remove(const std::string &service, std::string *message = nullptr);

private:
    class Connection;

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;  // under mutex_
};
