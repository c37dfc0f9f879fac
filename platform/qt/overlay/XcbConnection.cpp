#include "platform/qt/overlay/XcbConnection.h"

#include <xcb/xcb.h>

XcbConnection XcbConnection::open(const QString &display, int *screenNumber, QString *error) {
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display.toLocal8Bit();
    if (name.isEmpty()) {
        if (error != nullptr) {
            *error = QStringLiteral("No X display: DISPLAY is not set");
        }
        return {};
    }
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(name.constData(), &screen);
    if (const int failure = xcb_connection_has_error(connection); failure != 0) {
        xcb_disconnect(connection);
        if (error != nullptr) {
            *error = QStringLiteral("Can't connect to the X display \"%1\" (xcb error %2)")
                         .arg(QString::fromLocal8Bit(name))
                         .arg(failure);
        }
        return {};
    }
    if (screenNumber != nullptr) {
        *screenNumber = screen;
    }
    return XcbConnection(connection);
}

const xcb_screen_t *XcbConnection::screenOf(xcb_connection_t *connection, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber) {
            return it.data;
        }
    }
    return nullptr;
}

XcbConnection &XcbConnection::operator=(XcbConnection &&other) noexcept {
    if (this != &other) {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        connection_ = std::exchange(other.connection_, nullptr);
    }
    return *this;
}

XcbConnection::~XcbConnection() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}
