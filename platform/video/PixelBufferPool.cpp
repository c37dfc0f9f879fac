#include "platform/video/PixelBufferPool.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

struct PixelBufferPool::State {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
};

namespace {

// Hands a buffer back to its pool, or frees it when the pool is gone.
struct ReturnToPool {
    std::weak_ptr<PixelBufferPool::State> pool;

    void operator()(PixelBuffer *buffer) const {
        std::unique_ptr<PixelBuffer> owned(buffer);
        if (auto state = pool.lock()) {
            std::lock_guard lock(state->mutex);
            state->free.push_back(std::move(owned));
        }
    }
};

}  // namespace

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBufferAttributes &attributes) {
    if (attributes.pixelFormat != kPixelFormat32BGRA || attributes.width <= 0 ||
        attributes.height <= 0) {
        return nullptr;
    }
    return std::make_shared<PixelBufferPool>(attributes, std::make_shared<State>());
}

int PixelBufferPool::createPixelBuffer(PixelBufferRef *out) {
    *out = nullptr;
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->free.empty()) {
            buffer = std::move(state_->free.back());
            state_->free.pop_back();
        }
    }
    try {
        if (!buffer) {
            buffer = std::make_unique<PixelBuffer>(attributes_.width, attributes_.height);
        }
        // Should the reference fail to be made, its deleter has already taken the buffer back.
        *out = PixelBufferRef(buffer.release(), ReturnToPool{state_});
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    return 0;
}
