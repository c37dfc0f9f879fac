#pragma once

// A pool of pixel buffers of one size: a buffer whose last reference is dropped goes back to
// the pool and comes out again on a later request, so a steady stream of frames allocates
// only as many buffers as are in flight at once. Any thread may ask for buffers and drop
// them; buffers may outlive the pool.

#include <memory>

#include "platform/video/PixelBuffer.h"

class PixelBufferPool {
public:
    // nullptr unless the attributes give the BGRA format and a positive width and height.
    static std::shared_ptr<PixelBufferPool> create(const PixelBufferAttributes &attributes);

    // 0 with a buffer of the pool's size in *out (a reused one keeps its old pixels), or
    // -ENOMEM.
    int createPixelBuffer(PixelBufferRef *out);

    int width() const { return attributes_.width; }
    int height() const { return attributes_.height; }

    struct State;
    PixelBufferPool(const PixelBufferAttributes &attributes, std::shared_ptr<State> state)
        : attributes_(attributes), state_(std::move(state)) {}

private:
    const PixelBufferAttributes attributes_;
    std::shared_ptr<State> state_;  // the free buffers; their deleters hold it weakly
};
