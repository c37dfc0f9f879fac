#pragma once

#include <string>

// Items of the generic-password class in the Secret Service (org.freedesktop.secrets) on one
// D-Bus bus, each found by its "service" attribute; the item's secret is a byte string.
//
// Every call opens its own connection to the bus and its own session with the service, and
// closes both before it returns: a restarted service or bus is met afresh, and nothing is
// shared between calls, so any thread may call. A call blocks until the service answers;
// items go to the default collection, whose secrets the service gives out only while it is
// unlocked.
class SecretServiceClient {
public:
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

    // The bus at the D-Bus address; an empty address is no bus (every call is Unreachable).
    explicit SecretServiceClient(std::string busAddress);

    // The session bus: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
    // exists; empty when neither. A bus is never launched.
    static std::string sessionBusAddress();

    const std::string &busAddress() const { return address_; }

    // Stores the secret under the service text in one call that replaces an item already
    // there, so a failure leaves the old item or none. `message`, when given, gets the reason
    // of a failure (never the secret).
    Status store(const std::string &service, const std::string &secret,
                 std::string *message = nullptr) const;
    Lookup lookup(const std::string &service, std::string *message = nullptr) const;
    // Deletes every item of the service text; Done also when there was none.
    Status remove(const std::string &service, std::string *message = nullptr) const;

private:
    std::string address_;
};
