#pragma once

// A client that holds the screen's compositing manager selection, as a compositor does; the
// virtual display runs none.

#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/qt/overlay/XcbConnection.h"

class StandInCompositor {
public:
    // False, with nothing held, when the display does not answer.
    bool start() {
        int screenNumber = 0;
        QString error;
        connection_ = XcbConnection::open(QString(), &screenNumber, &error);
        if (!connection_) {
            return false;
        }
        xcb_connection_t *connection = connection_.get();
        const xcb_screen_t *screen = XcbConnection::screenOf(connection, screenNumber);
        selection_ = internAtom("_NET_WM_CM_S" + std::to_string(screenNumber));
        if (screen == nullptr || selection_ == XCB_ATOM_NONE) {
            return false;
        }
        owner_ = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection, owner_, selection_, XCB_CURRENT_TIME);
        return owner() == owner_;
    }
    // Gives the selection up; true once the server has no owner for it.
    bool stop() {
        if (!connection_ || owner_ == XCB_WINDOW_NONE) {
            return true;
        }
        xcb_destroy_window(connection_.get(), owner_);
        owner_ = XCB_WINDOW_NONE;
        return owner() == XCB_WINDOW_NONE;
    }

private:
    xcb_atom_t internAtom(const std::string &name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_.get(),
                                  xcb_intern_atom(connection_.get(), 0,
                                                  static_cast<uint16_t>(name.size()), name.c_str()),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    // The selection's owner as the server has it now (a round trip).
    xcb_window_t owner() {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
            xcb_get_selection_owner_reply(
                connection_.get(), xcb_get_selection_owner(connection_.get(), selection_), nullptr),
            &std::free);
        return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    }

    XcbConnection connection_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_window_t owner_ = XCB_WINDOW_NONE;
};
