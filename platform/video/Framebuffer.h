#pragma once

// The display's framebuffer, mapped read-only: a Linux framebuffer device (fbdev), or the
// framebuffer file in XWD layout that Xvfb keeps with -fbdir. Either must hold 32-bit pixels
// with bytes B, G, R, x in memory. Opening maps it once, read-only; the mapping lives as long
// as the object and every surface and pixel buffer over it. A framebuffer file (not a device)
// is also held open, so that its removal can be told. Pictures over it are for reading only.
// Any thread may use it.

#include <memory>
#include <string>
#include <vector>

#include "platform/video/Surface.h"

class Framebuffer : public std::enable_shared_from_this<Framebuffer> {
public:
    // Where the display's framebuffer is looked for, in order: $PIVORA_FRAMEBUFFER when set,
    // then /dev/fb0.
    static std::vector<std::string> searchPaths();
    // The first of searchPaths() that opens; nullptr when none does.
    static std::shared_ptr<Framebuffer> open();
    // A character device is taken as fbdev, anything else as an XWD file. nullptr when it
    // cannot be opened, is not laid out as told above, or is shorter than its header says;
    // why says what failed.
    static std::shared_ptr<Framebuffer> open(const std::string &path, std::string *why = nullptr);

    ~Framebuffer();
    Framebuffer(const Framebuffer &) = delete;
    Framebuffer &operator=(const Framebuffer &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }

    // The surface of a layer over the mapped pixels, without copying: its content follows the
    // display. Only layer 0 exists; nullptr for any other.
    SurfaceRef layerDefaultSurface(int layer);

    // True once the framebuffer file it was opened from is no longer at its path (the display
    // server removes it when it ends): the mapping stays readable but nothing draws into it
    // any more. A device, or a framebuffer not opened from a path, never goes away.
    bool gone() const;

    struct PrivateTag {};
    Framebuffer(PrivateTag, void *mapping, size_t mappingLength, size_t pixelOffset, int width,
                int height, size_t bytesPerRow);

private:
    void *const mapping_;
    const size_t mappingLength_;
    const size_t pixelOffset_;  // where the visible picture starts in the mapping
    const int width_;
    const int height_;
    const size_t bytesPerRow_;
    // The file it was opened from and a descriptor of it, for gone(); empty and -1 for a device.
    std::string filePath_;
    int fileFd_ = -1;
};
