#pragma once

#include <QString>

#include <cstdlib>
#include <memory>
#include <utility>

struct xcb_connection_t;
struct xcb_screen_t;

// A reply (or event) that xcb allocated, freed with it.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> takeXcbReply(T *reply) {
    return XcbReply<T>(reply, &std::free);
}

// An owned connection to an X display, closed (and its descriptor with it) by the destructor.
// Used by one thread at a time.
class XcbConnection {
public:
    // The display named, or DISPLAY's for an empty name. Empty with the reason in `error` when
    // there is no name or the display does not answer; `screenNumber` gets the default screen.
    static XcbConnection open(const QString &display, int *screenNumber, QString *error);
    // The screen `screenNumber` of the connection's display, or null.
    static const xcb_screen_t *screenOf(xcb_connection_t *connection, int screenNumber);

    XcbConnection() = default;
    XcbConnection(XcbConnection &&other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    XcbConnection &operator=(XcbConnection &&other) noexcept;
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;
    ~XcbConnection();

    xcb_connection_t *get() const { return connection_; }
    explicit operator bool() const { return connection_ != nullptr; }

private:
    explicit XcbConnection(xcb_connection_t *connection) : connection_(connection) {}

    xcb_connection_t *connection_ = nullptr;
};
