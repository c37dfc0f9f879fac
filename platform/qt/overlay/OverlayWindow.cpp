#include "platform/qt/overlay/OverlayWindow.h"

#include <QApplication>
#include <QChildEvent>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayShapedContent.h"
#include "platform/qt/overlay/XcbConnection.h"

namespace {

void emitSubviewAdded(OverlayWindow &window, QWidget *subview) {
    emit window.subviewAdded(subview);
}

void emitBecameKey(OverlayWindow &window) {
    emit window.becameKey();
}

// Qt's own connection to the X server; null without one.
xcb_connection_t *qtConnection() {
    auto *x11 = qGuiApp == nullptr ? nullptr
                                   : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

// Asks for the pixels of `area` of `drawable`.
xcb_get_image_cookie_t requestImage(xcb_connection_t *connection, xcb_drawable_t drawable,
                                    const QRect &area, uint32_t planes) {
    return xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                         static_cast<int16_t>(area.x()), static_cast<int16_t>(area.y()),
                         static_cast<uint16_t>(area.width()), static_cast<uint16_t>(area.height()),
                         planes);
}

// The pixels asked for; null when the server refused, which goes no further.
XcbReply<xcb_get_image_reply_t> imageReply(xcb_connection_t *connection,
                                           xcb_get_image_cookie_t cookie) {
    xcb_generic_error_t *error = nullptr;
    auto image = takeXcbReply(xcb_get_image_reply(connection, cookie, &error));
    std::free(error);
    return image;
}

OverlayWindow::DidAddSubviewImplementation didAddSubviewImplementation = &emitSubviewAdded;
OverlayWindow::BecomeKeyWindowImplementation becomeKeyWindowImplementation = &emitBecameKey;

// The screen number of $DISPLAY (":0.1" is screen 1); 0 when it names none.
int displayScreenNumber() {
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr) {
        return 0;
    }
    const std::string text(display);
    const auto colon = text.rfind(':');
    const auto dot = text.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
}

// Whether `widget` only holds others and shows nothing of its own.
bool isSeeThroughContainer(const QWidget *widget) {
    return widget->testAttribute(Qt::WA_TransparentForMouseEvents) && !widget->autoFillBackground();
}

void addVisibleArea(const QWidget *widget, const QWidget *window, QRegion &area) {
    for (QObject *object : widget->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child == nullptr || child->isWindow() || child->isHidden()) {
            continue;
        }
        const QPoint offset = child->mapTo(window, QPoint(0, 0));
        if (const auto *shaped = dynamic_cast<const OverlayShapedContent *>(child)) {
            area += shaped->overlayShape().translated(offset);
        } else if (!isSeeThroughContainer(child)) {
            area += child->rect().translated(offset);
        }
        addVisibleArea(child, window, area);
    }
}

}  // namespace

OverlayWindow::OverlayWindow(const QRect &frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(frame);
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::setWindowLevel(double level) {
    level_ = level;
    if (isVisible()) {
        raise();
    }
}

void OverlayWindow::makeKeyAndVisible() {
    OverlayApplication::shared().setKeyWindow(this);
    becomeKeyWindow();
    setHidden(false);
}

bool OverlayWindow::isKeyWindow() const {
    return OverlayApplication::shared().keyWindow() == this;
}

void OverlayWindow::setHidden(bool hidden) {
    if (hidden) {
        hide();
        return;
    }
    show();
    // Without a window manager the stacking is the order of raising: the overlay windows are
    // raised from the lowest level up, so the highest lies on top.
    QList<OverlayWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<OverlayWindow *>(widget);
        if (window != nullptr && window->isVisible()) {
            windows.append(window);
        }
    }
    std::stable_sort(windows.begin(), windows.end(), [](OverlayWindow *a, OverlayWindow *b) {
        return a->windowLevel() < b->windowLevel();
    });
    for (OverlayWindow *window : windows) {
        window->raise();
    }
}

void OverlayWindow::didAddSubview(QWidget *subview) {
    didAddSubviewImplementation(*this, subview);
}

void OverlayWindow::becomeKeyWindow() {
    becomeKeyWindowImplementation(*this);
}

OverlayWindow::DidAddSubviewImplementation OverlayWindow::replaceDidAddSubview(
    DidAddSubviewImplementation replacement) {
    return std::exchange(didAddSubviewImplementation, replacement);
}

OverlayWindow::BecomeKeyWindowImplementation OverlayWindow::replaceBecomeKeyWindow(
    BecomeKeyWindowImplementation replacement) {
    return std::exchange(becomeKeyWindowImplementation, replacement);
}

bool OverlayWindow::event(QEvent *event) {
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child != nullptr && child->isWidgetType()) {
            if (event->type() == QEvent::ChildAdded) {
                didAddSubview(static_cast<QWidget *>(child));
            }
            updateShape();
        }
    }
    return QWidget::event(event);
}

void OverlayWindow::setPassesInputThrough(bool passes) {
    passesInputThrough_ = passes;
    // Changing a flag hides a shown window; it comes back as it was.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowTransparentForInput, passes);
    translucent_ = passes && compositorRunning();
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    updateShape();
    if (wasVisible) {
        show();
    }
}

bool OverlayWindow::isTranslucent() const {
    return translucent_;
}

QRegion OverlayWindow::visibleArea() const {
    return isShapedToContent() ? shape_ : QRegion(rect());
}

void OverlayWindow::contentShapeChanged(QWidget *widget) {
    if (widget == nullptr) {
        return;
    }
    if (auto *window = qobject_cast<OverlayWindow *>(widget->window())) {
        window->updateShape();
    }
}

void OverlayWindow::updateShape() {
    if (!isShapedToContent()) {
        if (!shape_.isEmpty() || !mask().isEmpty()) {
            shape_ = QRegion();
            clearMask();
        }
        return;
    }
    QRegion area;
    addVisibleArea(this, this, area);
    area &= rect();
    if (area == shape_ && !mask().isEmpty()) {
        return;
    }
    shape_ = area;
    // An empty mask would show the whole window: nothing shows through a pixel outside it.
    setMask(area.isEmpty() ? QRegion(-1, -1, 1, 1) : area);
}

bool OverlayWindow::compositorRunning() {
    xcb_connection_t *connection = qtConnection();
    if (connection == nullptr) {
        return false;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(displayScreenNumber());
    const xcb_intern_atom_cookie_t atomCookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str());
    const auto atom = takeXcbReply(xcb_intern_atom_reply(connection, atomCookie, nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    const auto owner = takeXcbReply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool OverlayWindow::screenShowsContent() {
    xcb_connection_t *connection = qtConnection();
    if (connection == nullptr || !isVisible()) {
        return true;
    }
    const auto window = static_cast<xcb_window_t>(winId());
    // Answered after every request made on this connection before it.
    const auto geometry = takeXcbReply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) {
        return false;
    }
    if (isTranslucent() || isShapedToContent()) {
        return true;
    }
    // Each step's requests first, then their answers: one wait a step.
    const xcb_translate_coordinates_cookie_t originCookie =
        xcb_translate_coordinates(connection, window, geometry->root, 0, 0);
    const xcb_get_geometry_cookie_t rootCookie = xcb_get_geometry(connection, geometry->root);
    const auto origin =
        takeXcbReply(xcb_translate_coordinates_reply(connection, originCookie, nullptr));
    const auto root = takeXcbReply(xcb_get_geometry_reply(connection, rootCookie, nullptr));
    if (!origin || !root) {
        return false;
    }
    // The server reads neither outside the screen.
    const QRect onScreen = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height)
                               .intersected(QRect(0, 0, root->width, root->height));
    if (onScreen.isEmpty()) {
        return true;
    }
    // Only the planes of the window's depth: the padding of its pixels may differ.
    const uint32_t planes = geometry->depth >= 32 ? ~0U : (1U << geometry->depth) - 1;
    const xcb_get_image_cookie_t ownCookie = requestImage(
        connection, window, onScreen.translated(-origin->dst_x, -origin->dst_y), planes);
    const xcb_get_image_cookie_t shownCookie =
        requestImage(connection, geometry->root, onScreen, planes);
    const auto own = imageReply(connection, ownCookie);
    const auto shown = imageReply(connection, shownCookie);
    if (!own || !shown) {
        return false;
    }
    const int length = xcb_get_image_data_length(own.get());
    return own->depth == shown->depth && length == xcb_get_image_data_length(shown.get()) &&
           std::memcmp(xcb_get_image_data(own.get()), xcb_get_image_data(shown.get()),
                       static_cast<size_t>(length)) == 0;
}
