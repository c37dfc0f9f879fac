#include "platform/qt/SecretServiceClient.h"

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

// One call's proxy of the service, with its own session, and its main context: the context
// is this thread's default while the call runs, so that whatever the bus objects attach to it
// is dispatched and freed here, on this thread, before the call returns.
class Session {
public:
    explicit Session(std::chrono::milliseconds connectTimeout) : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        // No address at all: asking GIO would launch a bus of its own.
        if (SecretServiceClient::sessionBusAddress().empty()) {
            error_.reset(
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "no session bus address"));
            return;
        }
        Watchdog watchdog(connectTimeout);
        GError *error = nullptr;
        // Held until the call ends, so that the proxy below uses this very connection.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, watchdog.cancellable(), &error);
        if (bus_ == nullptr && watchdog.stop()) {
            g_clear_error(&error);
            error_.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                             "the session bus did not answer in time"));
            return;
        }
        if (bus_ == nullptr) {
            // Whatever keeps the bus from answering, there is no service to ask.
            error_.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED, "no session bus: %s",
                                     error != nullptr ? error->message : "unknown error"));
            g_clear_error(&error);
            return;
        }
        // The bus going away must not end the program, which GIO's shared connection does by
        // default.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        if (g_dbus_connection_is_closed(bus_)) {
            error_.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                             "the session bus connection is closed"));
            return;
        }
        // A proxy of its own, not the shared one: a restarted service is met with a new
        // session. The bus may start the service.
        service_ =
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                     watchdog.cancellable(), &error);
        if (service_ == nullptr && watchdog.stop()) {
            g_clear_error(&error);
            error_.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                             "the Secret Service did not answer in time"));
        } else if (service_ == nullptr) {
            error_.reset(error);
        }
    }

    ~Session() {
        if (service_ != nullptr) {
            g_object_unref(service_);
        }
        if (bus_ != nullptr) {
            g_object_unref(bus_);
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    SecretService *service() const { return service_; }
    const GError *error() const { return error_.get(); }

private:
    GMainContext *context_;
    GDBusConnection *bus_ = nullptr;
    SecretService *service_ = nullptr;
    ErrorOwner error_;
};

std::unique_ptr<GHashTable, TableUnref> attributesFor(const std::string &service) {
    return std::unique_ptr<GHashTable, TableUnref>(secret_attributes_build(
        genericPasswordSchema(), kServiceAttribute, service.c_str(), nullptr));
}

}  // namespace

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

SecretServiceClient::Status SecretServiceClient::store(const std::string &service,
                                                       const std::string &secret,
                                                       std::string *message) const {
    Session session(connectTimeout_);
    if (session.error() != nullptr) {
        return statusOf(session.error(), message);
    }
    const auto attributes = attributesFor(service);
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError *error = nullptr;
    // The service replaces an item whose attributes match, in the same call.
    if (!secret_service_store_sync(session.service(), genericPasswordSchema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), nullptr,
                                   &error)) {
        const ErrorOwner owner(error);
        return error != nullptr ? statusOf(error, message) : Status::Failed;
    }
    return Status::Done;
}

SecretServiceClient::Lookup SecretServiceClient::lookup(const std::string &service,
                                                        std::string *message) const {
    Session session(connectTimeout_);
    if (session.error() != nullptr) {
        return {statusOf(session.error(), message), {}};
    }
    const auto attributes = attributesFor(service);
    GError *error = nullptr;
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_service_lookup_sync(
        session.service(), genericPasswordSchema(), attributes.get(), nullptr, &error));
    if (error != nullptr) {
        const ErrorOwner owner(error);
        return {statusOf(error, message), {}};
    }
    if (!value) {
        return {Status::NotFound, {}};
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    return {Status::Done, std::string(bytes, length)};
}

SecretServiceClient::Status SecretServiceClient::remove(const std::string &service,
                                                        std::string *message) const {
    Session session(connectTimeout_);
    if (session.error() != nullptr) {
        return statusOf(session.error(), message);
    }
    const auto attributes = attributesFor(service);
    GError *error = nullptr;
    // False without an error: there was nothing to delete.
    if (!secret_service_clear_sync(session.service(), genericPasswordSchema(), attributes.get(),
                                   nullptr, &error) &&
        error != nullptr) {
        const ErrorOwner owner(error);
        return statusOf(error, message);
    }
    return Status::Done;
}
