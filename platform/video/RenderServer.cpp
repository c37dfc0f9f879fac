/*
 * Connects to the X server, checks once that its root window's pixels are 32-bit BGRx, then
 * renders the root window into surfaces on request. A surface with a memory file and packed rows
 * is attached as an MIT-SHM segment, kept attached across frames of that surface, and filled by
 * ShmGetImage. Any other surface, or every surface once the server refuses an attachment, is
 * filled by copying GetImage replies row by row. Events are drained after each render.
 */
#include "platform/video/RenderServer.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kAllPlanes = ~0u;

// XCB replies and errors are malloc'd blocks released with free(), so they are held in unique_ptrs
// with this deleter.
template <typename T>
struct FreeReply {
    void operator()(T *reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

bool fail(std::string *why, const std::string &reason) {
    if (why) {
        *why = reason;
    }
    return false;
}

const xcb_screen_t *screenOf(const xcb_setup_t *setup, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == number) {
            return it.data;
        }
    }
    return nullptr;
}

// ZPixmaps of the root window come out as rows of 32-bit pixels, bytes B, G, R, x.
bool rootIsBgrx(const xcb_setup_t *setup, const xcb_screen_t *screen, std::string *why) {
    // With least-significant-byte-first images, a pixel value 0x00RRGGBB lies in memory as B, G,
    // R, x.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return fail(why, "the server's images are most significant byte first");
    }
    bool format = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            // For the root depth the pixmap must carry 32 bits per pixel on 32-bit padded
            // scanlines, so each row is exactly width x 4 bytes, which renderCopied relies on.
            format = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
        }
    }
    if (!format) {
        return fail(why, "the root window's depth " + std::to_string(screen->root_depth) +
                             " has no 32-bit pixels");
    }
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            const xcb_visualtype_t *visual = visuals.data;
            // Only the root window's own visual decides; its masks must put red, green and blue in
            // bytes 2, 1 and 0 of the pixel.
            if (visual->visual_id == screen->root_visual) {
                if (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                    visual->blue_mask == 0xff) {
                    return true;
                }
                return fail(why, "the root window's colours are not laid out as BGRx");
            }
        }
    }
    return fail(why, "the root window's visual is not listed");
}

// MIT-SHM from 1.2 on takes memory files.
bool serverTakesMemoryFiles(xcb_connection_t *connection) {
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present) {
        return false;
    }
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    return version && (version->major_version > 1 ||
                       (version->major_version == 1 && version->minor_version >= 2));
}

bool fitsRequest(const Surface &surface) {
    // Request widths and heights are 16-bit, so neither side may exceed 65535.
    constexpr int kMaxSide = std::numeric_limits<uint16_t>::max();
    return surface.pixelFormat() == kPixelFormat32BGRA && surface.bytesPerElement() == 4 &&
           surface.width() <= kMaxSide && surface.height() <= kMaxSide;
}

}  // namespace

std::shared_ptr<RenderServer> RenderServer::connect(std::string *why) {
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, and that object must still be freed
    // with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        fail(why, "no X server answers on DISPLAY");
        return nullptr;
    }
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_t *screen = screenOf(setup, screenNumber);
    if (!screen) {
        xcb_disconnect(connection);
        fail(why, "the X server has no screen " + std::to_string(screenNumber));
        return nullptr;
    }
    if (!rootIsBgrx(setup, screen, why)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // Memory-file support is asked once here; renderDisplay may clear it later but never sets it
    // again.
    return std::make_shared<RenderServer>(PrivateTag{}, connection, screen->root,
                                          serverTakesMemoryFiles(connection));
}

bool RenderServer::displaySize(int *width, int *height) {
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    const xcb_screen_t *screen = nullptr;
    if (!xcb_connection_has_error(connection)) {
        screen = screenOf(xcb_get_setup(connection), screenNumber);
    }
    if (screen) {
        *width = screen->width_in_pixels;
        *height = screen->height_in_pixels;
    }
    xcb_disconnect(connection);
    return screen != nullptr;
}

RenderServer::RenderServer(PrivateTag, xcb_connection_t *connection, uint32_t root,
                           bool sharedMemory)
    : connection_(connection), root_(root), sharedMemory_(sharedMemory) {}

RenderServer::~RenderServer() {
    detach();
    xcb_disconnect(connection_);
}

bool RenderServer::connected() const {
    return xcb_connection_has_error(connection_) == 0;
}

void RenderServer::detach() {
    // No detach request goes out on a broken connection; the attachment is forgotten either way.
    if (attachedSurface_ != 0 && connected()) {
        xcb_shm_detach(connection_, segment_);
        xcb_flush(connection_);
    }
    attachedSurface_ = 0;
}

void RenderServer::discardEvents() {
    // Nothing is selected on the root window, so only errors of unchecked requests come here;
    // left unread they would pile up.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
        std::free(event);
    }
}

int RenderServer::renderDisplay(Surface &surface) {
    if (!connected()) {
        return -EPIPE;
    }
    if (!fitsRequest(surface)) {
        return -EINVAL;
    }
    // The server writes packed rows into shared memory.
    const bool packed = surface.bytesPerRow() == static_cast<size_t>(surface.width()) * 4;
    int result = -EIO;
    // One of the two branches always runs: the second condition is the negation of this one, or
    // becomes true after a refusal.
    if (sharedMemory_ && surface.fileDescriptor() >= 0 && packed) {
        result = renderShared(surface);
    }
    // -ENOTSUP means the server refused the attachment: memory files are turned off for this and
    // every later call, and this surface is copied instead. Other shared-path failures are
    // returned without a copy.
    if (result == -ENOTSUP) {
        sharedMemory_ = false;
    }
    if (!sharedMemory_ || surface.fileDescriptor() < 0 || !packed) {
        result = renderCopied(surface);
    }
    // Drained after every render so errors of unchecked requests, such as detach, do not
    // accumulate.
    discardEvents();
    if (!connected()) {
        return -EPIPE;
    }
    return result;
}

int RenderServer::renderShared(Surface &surface) {
    // A segment is attached only when the surface changes, so repeated frames into one surface
    // reuse the attachment; surface IDs start at 1, so 0 never matches a real surface.
    if (attachedSurface_ != surface.surfaceID()) {
        detach();
        // The request carries the descriptor away and closes it: hand over a duplicate.
        const int fd = fcntl(surface.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            return -errno;
        }
        const uint32_t segment = xcb_generate_id(connection_);
        // The checked request waits for the server's verdict, so a refusal is seen here rather
        // than as a later event.
        Reply<xcb_generic_error_t> error(
            xcb_request_check(connection_, xcb_shm_attach_fd_checked(connection_, segment, fd, 0)));
        if (error) {
            return -ENOTSUP;
        }
        attachedSurface_ = surface.surfaceID();
        segment_ = segment;
    }
    xcb_generic_error_t *rawError = nullptr;
    // The image lands at offset 0 of the attached segment; the uint16 casts are exact because
    // fitsRequest bounded both sides.
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root_, 0, 0, static_cast<uint16_t>(surface.width()),
                          static_cast<uint16_t>(surface.height()), kAllPlanes,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        &rawError));
    Reply<xcb_generic_error_t> error(rawError);
    if (!reply || error) {
        return -EIO;
    }
    // Even without an error, a reply whose size does not cover height rows of bytesPerRow counts
    // as failure.
    return reply->size >= surface.bytesPerRow() * static_cast<size_t>(surface.height()) ? 0 : -EIO;
}

int RenderServer::renderCopied(Surface &surface) {
    xcb_generic_error_t *rawError = nullptr;
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                          static_cast<uint16_t>(surface.width()),
                                          static_cast<uint16_t>(surface.height()), kAllPlanes),
                            &rawError));
    Reply<xcb_generic_error_t> error(rawError);
    if (!reply || error) {
        return -EIO;
    }
    // Reply rows are packed at width x 4 while surface rows may be longer, so rows are copied
    // singly: for width 1920 and bytesPerRow 8192, 7680 bytes land at each 8192-byte step and the
    // padding is untouched.
    const size_t rowBytes = static_cast<size_t>(surface.width()) * 4;
    const size_t length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
    if (length < rowBytes * static_cast<size_t>(surface.height())) {
        return -EIO;
    }
    const uint8_t *source = xcb_get_image_data(reply.get());
    for (int row = 0; row < surface.height(); ++row) {
        std::memcpy(surface.baseAddress() + static_cast<size_t>(row) * surface.bytesPerRow(),
                    source + static_cast<size_t>(row) * rowBytes, rowBytes);
    }
    return 0;
}
