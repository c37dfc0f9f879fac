#include "platform/qt/overlay/ScreenMirroring.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/qt/overlay/XcbConnection.h"

namespace ScreenMirroring {

bool hasMirroredOutputs(const QList<QRect> &areas) {
    for (qsizetype i = 0; i < areas.size(); ++i) {
        for (qsizetype j = i + 1; j < areas.size(); ++j) {
            if (areas[i] == areas[j]) {
                return true;
            }
        }
    }
    return false;
}

std::optional<QList<QRect>> readOutputAreas(QString *error, const QString &display) {
    int screenNumber = 0;
    XcbConnection connection = XcbConnection::open(display, &screenNumber, error);
    if (!connection) {
        return std::nullopt;
    }
    return readOutputAreas(connection.get(), screenNumber, error);
}

std::optional<QList<QRect>> readOutputAreas(xcb_connection_t *connection, int screenNumber,
                                            QString *error) {
    const xcb_screen_t *screen = XcbConnection::screenOf(connection, screenNumber);
    if (screen == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("The X display has no screen %1").arg(screenNumber);
        }
        return std::nullopt;
    }
    const QList<QRect> wholeRoot{QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels)};
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || !randr->present) {
        return wholeRoot;
    }
    const auto resources = takeXcbReply(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr));
    if (!resources) {
        if (xcb_connection_has_error(connection)) {
            if (error != nullptr) {
                *error = QStringLiteral("The X connection ended while reading the outputs");
            }
            return std::nullopt;
        }
        return wholeRoot;
    }
    const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    // Every request first, then the answers: one wait instead of one per CRTC.
    std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
    cookies.reserve(crtcCount);
    for (int i = 0; i < crtcCount; ++i) {
        cookies.push_back(
            xcb_randr_get_crtc_info(connection, crtcs[i], resources->config_timestamp));
    }
    QList<QRect> areas;
    for (const xcb_randr_get_crtc_info_cookie_t &cookie : cookies) {
        const auto crtc = takeXcbReply(xcb_randr_get_crtc_info_reply(connection, cookie, nullptr));
        if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) {
            continue;
        }
        const QRect area(crtc->x, crtc->y, crtc->width, crtc->height);
        for (int output = 0; output < crtc->num_outputs; ++output) {
            areas.append(area);
        }
    }
    if (xcb_connection_has_error(connection)) {
        if (error != nullptr) {
            *error = QStringLiteral("The X connection ended while reading the outputs");
        }
        return std::nullopt;
    }
    return areas.isEmpty() ? wholeRoot : areas;
}

}  // namespace ScreenMirroring
