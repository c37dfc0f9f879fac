#include "platform/qt/secrets/SecretServiceClient.h"

// GLib names a struct member "signals", which Qt defines as a keyword: no Qt header here.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr const char *kServiceAttribute = "service";

const SecretSchema *genericPasswordSchema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.freedesktop.Secret.Generic";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = kServiceAttribute;
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return &schema;
}

struct ErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorOwner = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};

// Errors that say no Secret Service is there to answer, as opposed to one that refused.
bool isUnreachable(const GError *error) {
    if (error->domain == G_IO_ERROR) {
        return error->code == G_IO_ERROR_CLOSED;
    }
    if (error->domain != G_DBUS_ERROR) {
        return false;
    }
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

SecretServiceClient::Status statusOf(const GError *error, std::string *message) {
    if (message != nullptr) {
        *message = error->message != nullptr ? error->message : "unknown error";
    }
    return isUnreachable(error) ? SecretServiceClient::Status::Unreachable
                                : SecretServiceClient::Status::Failed;
}

// Cancels a step that takes longer than its time: GIO's handshake with the bus has no time
// limit of its own, so a bus that accepts the connection and never speaks would hold the caller
// for ever. Its thread ends when stop() returns.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds timeout)
        : cancellable_(g_cancellable_new()), thread_([this, timeout] {
              std::unique_lock lock(mutex_);
              if (!condition_.wait_for(lock, timeout, [this] { return stopped_; })) {
                  fired_ = true;
                  g_cancellable_cancel(cancellable_);
              }
          }) {}

    ~Watchdog() {
        stop();
        g_object_unref(cancellable_);
    }

    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    GCancellable *cancellable() const { return cancellable_; }

    // True when the time ran out before the stop.
    bool stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        condition_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return fired_;
    }

private:
    GCancellable *cancellable_;
    std::mutex mutex_;
    std::condition_variable condition_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: it starts once the members above are made
};

std::unique_ptr<GHashTable, TableUnref> attributesFor(const std::string &service) {
    return std::unique_ptr<GHashTable, TableUnref>(secret_attributes_build(
        genericPasswordSchema(), kServiceAttribute, service.c_str(), nullptr));
}

ErrorOwner closedError(const char *text) {
    return ErrorOwner(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, text));
}

}  // namespace

// The kept connection and session, with the main context they were made in: that context is
// the calling thread's default while a call runs, so that whatever the bus objects attach to it
// is dispatched during the calls, on whichever thread makes them. Used under the client's lock.
class SecretServiceClient::Connection {
public:
    explicit Connection(std::chrono::milliseconds connectTimeout)
        : connectTimeout_(connectTimeout), context_(g_main_context_new()) {}

    ~Connection() {
        {
            Scope scope(context_);
            dropService();
            dropBus();
        }
        g_main_context_unref(context_);
    }

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs `call` with the service, making the connection and the session where none is kept;
    // a failure on a kept session is tried once more on a new one. `call` returns its status.
    template <typename Call>
    SecretServiceClient::Status run(std::string *message, Call call) {
        Scope scope(context_);
        for (int attempt = 0;; ++attempt) {
            const bool kept = service_ != nullptr && !g_dbus_connection_is_closed(bus_);
            if (const ErrorOwner error = ensureService()) {
                return statusOf(error.get(), message);
            }
            const SecretServiceClient::Status status = call(service_, message);
            if (status == SecretServiceClient::Status::Done ||
                status == SecretServiceClient::Status::NotFound) {
                return status;
            }
            // The next call meets the service afresh.
            dropService();
            if (!kept || attempt > 0) {
                return status;
            }
        }
    }

private:
    class Scope {
    public:
        explicit Scope(GMainContext *context) : context_(context) {
            g_main_context_push_thread_default(context_);
            drain();
        }
        ~Scope() {
            drain();
            g_main_context_pop_thread_default(context_);
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        void drain() {
            while (g_main_context_iteration(context_, FALSE)) {
            }
        }
        GMainContext *context_;
    };

    // Null when the service is there to call.
    ErrorOwner ensureService() {
        if (bus_ != nullptr && g_dbus_connection_is_closed(bus_)) {
            dropService();
            dropBus();
        }
        if (service_ != nullptr) {
            return {};
        }
        Watchdog watchdog(connectTimeout_);
        GError *error = nullptr;
        if (bus_ == nullptr) {
            // No address at all: asking GIO would launch a bus of its own.
            if (SecretServiceClient::sessionBusAddress().empty()) {
                return closedError("no session bus address");
            }
            // Held while kept, so that the service's proxy below and the later calls use this
            // very connection.
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, watchdog.cancellable(), &error);
            if (bus_ == nullptr) {
                const bool late = watchdog.stop();
                // Whatever keeps the bus from answering, there is no service to ask.
                ErrorOwner reason(
                    late ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                               "the session bus did not answer in time")
                         : g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED, "no session bus: %s",
                                       error != nullptr ? error->message : "unknown error"));
                g_clear_error(&error);
                return reason;
            }
            // The bus going away must not end the program, which GIO's shared connection does
            // by default.
            g_dbus_connection_set_exit_on_close(bus_, FALSE);
            if (g_dbus_connection_is_closed(bus_)) {
                dropBus();
                return closedError("the session bus connection is closed");
            }
        }
        // A proxy of its own, with its own session, not the process's shared one. The bus may
        // start the service.
        service_ =
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                     watchdog.cancellable(), &error);
        if (service_ == nullptr && watchdog.stop()) {
            g_clear_error(&error);
            return closedError("the Secret Service did not answer in time");
        }
        if (service_ == nullptr) {
            return ErrorOwner(error != nullptr ? error
                                               : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED,
                                                                     "unknown error"));
        }
        return {};
    }

    void dropService() {
        if (service_ != nullptr) {
            g_object_unref(service_);
            service_ = nullptr;
        }
    }

    // The process's shared connection: let go, not closed, as others may hold it too.
    void dropBus() {
        if (bus_ != nullptr) {
            g_object_unref(bus_);
            bus_ = nullptr;
        }
    }

    std::chrono::milliseconds connectTimeout_;
    GMainContext *context_;
    GDBusConnection *bus_ = nullptr;
    SecretService *service_ = nullptr;
};

std::string SecretServiceClient::sessionBusAddress() {
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return address;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return {};
    }
    return "unix:path=" + socket;
}

SecretServiceClient::SecretServiceClient(std::chrono::milliseconds connectTimeout)
    : connection_(std::make_unique<Connection>(connectTimeout)) {}

SecretServiceClient::~SecretServiceClient() = default;

SecretServiceClient::Status SecretServiceClient::store(const std::string &service,
                                                       const std::string &secret,
                                                       std::string *message) {
    const auto attributes = attributesFor(service);
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::lock_guard lock(mutex_);
    return connection_->run(message, [&](SecretService *proxy, std::string *reason) {
        GError *error = nullptr;
        // The service replaces an item whose attributes match, in the same call.
        if (!secret_service_store_sync(proxy, genericPasswordSchema(), attributes.get(),
                                       SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(),
                                       nullptr, &error)) {
            const ErrorOwner owner(error);
            return error != nullptr ? statusOf(error, reason) : Status::Failed;
        }
        return Status::Done;
    });
}

SecretServiceClient::Lookup SecretServiceClient::lookup(const std::string &service,
                                                        std::string *message) {
    const auto attributes = attributesFor(service);
    Lookup found;
    std::lock_guard lock(mutex_);
    found.status = connection_->run(message, [&](SecretService *proxy, std::string *reason) {
        GError *error = nullptr;
        const std::unique_ptr<SecretValue, ValueUnref> value(secret_service_lookup_sync(
            proxy, genericPasswordSchema(), attributes.get(), nullptr, &error));
        if (error != nullptr) {
            const ErrorOwner owner(error);
            return statusOf(error, reason);
        }
        if (!value) {
            return Status::NotFound;
        }
        gsize length = 0;
        const gchar *bytes = secret_value_get(value.get(), &length);
        found.secret.assign(bytes, length);
        return Status::Done;
    });
    return found;
}

SecretServiceClient::Status SecretServiceClient::remove(const std::string &service,
                                                        std::string *message) {
    const auto attributes = attributesFor(service);
    std::lock_guard lock(mutex_);
    return connection_->run(message, [&](SecretService *proxy, std::string *reason) {
        GError *error = nullptr;
        // False without an error: there was nothing to delete.
        if (!secret_service_clear_sync(proxy, genericPasswordSchema(), attributes.get(), nullptr,
                                       &error) &&
            error != nullptr) {
            const ErrorOwner owner(error);
            return statusOf(error, reason);
        }
        return Status::Done;
    });
}
