#pragma once

#include <chrono>
#include <string>

// Items of the generic-password class in the Secret Service (org.freedesktop.secrets) on the
// session bus, each found by its "service" attribute; the item's secret is a byte string.
//
// Every call opens its own proxy of the service and its own session with it, and drops both
// before it returns: a restarted service is met afresh, and nothing is shared between calls
// but the process's connection to the session bus (whose loss does not end the program), so
// any thread may call. The session bus is the one $DBUS_SESSION_BUS_ADDRESS names when the
// process first connects. Reaching the bus and opening a session with the service take at most
// the connect timeout together (a bus or service that never answers is Unreachable); the call
// itself then blocks until the service answers, which may wait for the user to unlock the
// collection. Items go to the default collection, whose secrets the service gives out only
// while it is unlocked.
class SecretServiceClient {
public:
    // D-Bus's own default wait for a reply.
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{25000};

    explicit SecretServiceClient(std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout)
        : connectTimeout_(connectTimeout) {}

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
                 std::string *message = nullptr) const;
    Lookup lookup(const std::string &service, std::string *message = nullptr) const;
    // Deletes every item of the service text; Done also when there was none.
    Status remove(const std::string &service, std::string *message = nullptr) const;

private:
    std::chrono::milliseconds connectTimeout_;
};
