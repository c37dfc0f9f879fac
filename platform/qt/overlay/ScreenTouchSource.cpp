#include "platform/qt/overlay/ScreenTouchSource.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <bit>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Log.h"

namespace {

void setError(QString *error, const QString &text) {
    if (error != nullptr) {
        *error = text;
    }
}

double fromFixed(xcb_input_fp3232_t value) {
    return value.integral + value.frac / 4294967296.0;
}

}  // namespace

std::unique_ptr<ScreenTouchSource> ScreenTouchSource::open(QString *error, const QString &display) {
    int screenNumber = 0;
    XcbConnection connection = XcbConnection::open(display, &screenNumber, error);
    if (!connection) {
        return nullptr;
    }
    xcb_connection_t *c = connection.get();
    const xcb_screen_t *screen = XcbConnection::screenOf(c, screenNumber);
    if (screen == nullptr) {
        setError(error, QStringLiteral("The X display has no screen %1").arg(screenNumber));
        return nullptr;
    }
    const xcb_query_extension_reply_t *input = xcb_get_extension_data(c, &xcb_input_id);
    if (input == nullptr || !input->present) {
        setError(error, QStringLiteral("The X server has no XInput extension"));
        return nullptr;
    }
    // Asking for 2.2 also gets raw events while another client grabs the pointer (2.1).
    auto version = takeXcbReply(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) {
        setError(error, version ? QStringLiteral("The X server has XInput %1.%2, not 2")
                                      .arg(version->major_version)
                                      .arg(version->minor_version)
                                : QStringLiteral("The X server did not say its XInput version"));
        return nullptr;
    }
    const bool fingers = version->major_version > 2 || version->minor_version >= 2;

    // The pointer through its master only: each device's event also comes through its master,
    // and would count twice. Fingers from every device, of which the handling keeps the
    // devices' own (not their masters' copies), as a finger is only sure to be reported there.
    struct Selection {
        xcb_input_event_mask_t head;
        uint32_t mask;
    };
    const Selection selections[] = {
        {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
             XCB_INPUT_XI_EVENT_MASK_RAW_MOTION},
        {{XCB_INPUT_DEVICE_ALL, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_TOUCH_BEGIN | XCB_INPUT_XI_EVENT_MASK_RAW_TOUCH_UPDATE |
             XCB_INPUT_XI_EVENT_MASK_RAW_TOUCH_END},
    };
    static_assert(sizeof(Selection) == sizeof(xcb_input_event_mask_t) + sizeof(uint32_t));
    xcb_generic_error_t *selectError = xcb_request_check(
        c,
        xcb_input_xi_select_events_checked(c, screen->root, fingers ? 2 : 1, &selections[0].head));
    if (selectError != nullptr) {
        const int code = selectError->error_code;
        std::free(selectError);
        setError(error,
                 QStringLiteral("The X server refused the input events (X error %1)").arg(code));
        return nullptr;
    }
    const uint32_t root = screen->root;
    auto source = std::make_unique<ScreenTouchSource>(PrivateTag{}, std::move(connection), root,
                                                      input->major_opcode, fingers);
    source->rootWidth_ = screen->width_in_pixels;
    source->rootHeight_ = screen->height_in_pixels;
    return source;
}

ScreenTouchSource::ScreenTouchSource(PrivateTag, XcbConnection connection, uint32_t root,
                                     uint8_t inputOpcode, bool readsFingers)
    : connection_(std::move(connection)),
      root_(root),
      inputOpcode_(inputOpcode),
      readsFingers_(readsFingers),
      notifier_(std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_.get()),
                                                  QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    // Events that the setting up read into the connection's queue are no news to the socket.
    QMetaObject::invokeMethod(
        notifier_.get(),
        [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired() && isOpen()) {
                readEvents();
            }
        },
        Qt::QueuedConnection);
}

ScreenTouchSource::~ScreenTouchSource() {
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
        // A handler may destroy the source from inside the notifier's own signal.
        if (readingDepth_ > 0) {
            notifier_.release()->deleteLater();
        }
    }
}

void ScreenTouchSource::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

std::optional<double> ScreenTouchSource::rawAxisValue(std::span<const uint32_t> mask,
                                                      std::span<const double> values, int axis) {
    if (axis < 0) {
        return std::nullopt;
    }
    const size_t word = static_cast<size_t>(axis) / 32;
    const uint32_t bit = 1u << (axis % 32);
    if (word >= mask.size() || (mask[word] & bit) == 0) {
        return std::nullopt;
    }
    size_t index = std::popcount(mask[word] & (bit - 1));
    for (size_t w = 0; w < word; ++w) {
        index += std::popcount(mask[w]);
    }
    if (index >= values.size()) {
        return std::nullopt;
    }
    return values[index];
}

double ScreenTouchSource::scaledAxis(double value, double min, double max, int extent) {
    if (max <= min) {
        return value;
    }
    return (value - min) * extent / (max - min + 1);
}

void ScreenTouchSource::readEvents() {
    using Event = XcbReply<xcb_generic_event_t>;
    const std::weak_ptr<bool> alive = alive_;
    ++readingDepth_;
    // Every event already read is taken before any is handled: a pointer query reads more from
    // the socket into the queue, which the notifier would never announce.
    for (;;) {
        std::vector<Event> batch;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_.get())) {
            batch.emplace_back(event, &std::free);
        }
        if (batch.empty()) {
            break;
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            if ((batch[i]->response_type & 0x7f) != XCB_GE_GENERIC) {
                continue;
            }
            const auto *event = reinterpret_cast<const xcb_ge_generic_event_t *>(batch[i].get());
            if (event->extension != inputOpcode_) {
                continue;
            }
            // A motion followed at once by another puts the pointer where the next one does.
            const bool movesOn =
                event->event_type == XCB_INPUT_RAW_MOTION && i + 1 < batch.size() &&
                (batch[i + 1]->response_type & 0x7f) == XCB_GE_GENERIC &&
                reinterpret_cast<const xcb_ge_generic_event_t *>(batch[i + 1].get())->event_type ==
                    XCB_INPUT_RAW_MOTION;
            if (handleEvent(event, movesOn) && alive.expired()) {
                return;
            }
        }
    }
    --readingDepth_;
    if (const int failure = xcb_connection_has_error(connection_.get()); failure != 0) {
        logLine("Screen touches: the X connection ended (xcb error %d); no more touches are read",
                failure);
        close();
    }
}

bool ScreenTouchSource::handleEvent(const xcb_ge_generic_event_t *event, bool positionWillChange) {
    switch (event->event_type) {
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE:
        case XCB_INPUT_RAW_MOTION: {
            const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
            // Made by the server from a finger that is reported as a touch of its own.
            if (readsFingers_ && (raw->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED)) {
                return false;
            }
            const int button = static_cast<int>(raw->detail);
            if (event->event_type == XCB_INPUT_RAW_MOTION) {
                if (!tracker_.pointerHeld() || positionWillChange) {
                    return false;
                }
            } else if (!ScreenTouchTracker::isTouchButton(button)) {
                return false;
            }
            const std::optional<QPointF> location = pointerLocation();
            if (!location) {
                return false;
            }
            switch (event->event_type) {
                case XCB_INPUT_RAW_BUTTON_PRESS:
                    return deliver(tracker_.pointerPressed(button, *location));
                case XCB_INPUT_RAW_BUTTON_RELEASE:
                    return deliver(tracker_.pointerReleased(button, *location));
                default:
                    return deliver(tracker_.pointerMoved(*location));
            }
        }
        case XCB_INPUT_RAW_TOUCH_BEGIN:
        case XCB_INPUT_RAW_TOUCH_UPDATE:
        case XCB_INPUT_RAW_TOUCH_END: {
            const auto *raw = reinterpret_cast<const xcb_input_raw_touch_begin_event_t *>(event);
            if (raw->deviceid != raw->sourceid) {
                return false;
            }
            const bool began = event->event_type == XCB_INPUT_RAW_TOUCH_BEGIN;
            const std::optional<QPointF> location = fingerLocation(raw, began);
            if (!location) {
                return false;
            }
            switch (event->event_type) {
                case XCB_INPUT_RAW_TOUCH_BEGIN:
                    return deliver(tracker_.touchBegan(raw->detail, *location));
                case XCB_INPUT_RAW_TOUCH_UPDATE:
                    return deliver(tracker_.touchMoved(raw->detail, *location));
                default:
                    return deliver(tracker_.touchEnded(raw->detail, *location));
            }
        }
        default:
            return false;
    }
}

bool ScreenTouchSource::deliver(std::optional<ScreenTouchSet> set) {
    if (!set) {
        return false;
    }
    // A copy: the handler may replace itself or destroy the source.
    if (Handler handler = handler_) {
        handler(*set);
        return true;
    }
    return false;
}

std::optional<QPointF> ScreenTouchSource::pointerLocation() {
    xcb_connection_t *c = connection_.get();
    auto pointer = takeXcbReply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
    // Off this screen (another screen of the display) the coordinates mean nothing here.
    if (!pointer || !pointer->same_screen) {
        return std::nullopt;
    }
    return QPointF(pointer->root_x, pointer->root_y);
}

std::optional<QPointF> ScreenTouchSource::fingerLocation(
    const xcb_input_raw_touch_begin_event_t *event, bool began) {
    xcb_connection_t *c = connection_.get();
    // The device and the screen may have changed since its last finger.
    if (began || !deviceAxes_.contains(event->sourceid)) {
        auto geometryCookie = xcb_get_geometry(c, root_);
        auto deviceCookie = xcb_input_xi_query_device(c, event->sourceid);
        auto geometry = takeXcbReply(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        auto device = takeXcbReply(xcb_input_xi_query_device_reply(c, deviceCookie, nullptr));
        if (geometry) {
            rootWidth_ = geometry->width;
            rootHeight_ = geometry->height;
        }
        DeviceAxes axes;
        if (device) {
            for (auto info = xcb_input_xi_query_device_infos_iterator(device.get()); info.rem > 0;
                 xcb_input_xi_device_info_next(&info)) {
                for (auto cls = xcb_input_xi_device_info_classes_iterator(info.data); cls.rem > 0;
                     xcb_input_device_class_next(&cls)) {
                    if (cls.data->type == XCB_INPUT_DEVICE_CLASS_TYPE_TOUCH) {
                        const auto *touch =
                            reinterpret_cast<const xcb_input_touch_class_t *>(cls.data);
                        axes.onScreen = touch->mode == XCB_INPUT_TOUCH_MODE_DIRECT;
                    }
                    if (cls.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) {
                        continue;
                    }
                    const auto *valuator =
                        reinterpret_cast<const xcb_input_valuator_class_t *>(cls.data);
                    const AxisRange range{fromFixed(valuator->min), fromFixed(valuator->max)};
                    if (valuator->number == 0) {
                        axes.x = range;
                    } else if (valuator->number == 1) {
                        axes.y = range;
                    }
                }
            }
        }
        deviceAxes_[event->sourceid] = axes;
    }
    const DeviceAxes &axes = deviceAxes_[event->sourceid];
    // A touchpad's fingers are not on the screen; the pointer they move is read as such.
    if (!axes.onScreen) {
        return std::nullopt;
    }
    const std::span<const uint32_t> mask(
        xcb_input_raw_touch_begin_valuator_mask(event),
        static_cast<size_t>(xcb_input_raw_touch_begin_valuator_mask_length(event)));
    std::vector<double> values;
    const xcb_input_fp3232_t *fixed = xcb_input_raw_touch_begin_axisvalues(event);
    for (int i = 0; i < xcb_input_raw_touch_begin_axisvalues_length(event); ++i) {
        values.push_back(fromFixed(fixed[i]));
    }
    const std::optional<double> x = rawAxisValue(mask, values, 0);
    const std::optional<double> y = rawAxisValue(mask, values, 1);
    // A report may leave out an axis that did not change.
    const std::optional<QPointF> last = tracker_.touchLocation(event->detail);
    if ((!x && !last) || (!y && !last)) {
        return std::nullopt;
    }
    return QPointF(x ? scaledAxis(*x, axes.x.min, axes.x.max, rootWidth_) : last->x(),
                   y ? scaledAxis(*y, axes.y.min, axes.y.max, rootHeight_) : last->y());
}

void ScreenTouchSource::close() {
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
    connection_ = XcbConnection();
    deliver(tracker_.cancelAll());
}
