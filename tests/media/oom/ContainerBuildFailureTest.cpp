extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "media/MCContainer.h"

namespace {

// Allocations this thread may still make before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;

}  // namespace

void *operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) {
        --allocationsBeforeFailure;
    }
    if (void *memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

// Fails the build at every allocation in turn, first to last. Each failed build answers 0 and
// leaves the searches at their defaults; the next call builds again; nothing made by a failed
// build is kept (the leak checker of the sanitizer build sees to that).
TEST(MCContainerBuild, RunningOutOfMemoryLeavesTheRecordsUnbuiltUntilTheNextCall) {
    long failures = 0;
    int count = 0;
    const MCContainer *containers = nullptr;
    for (long allowed = 0; allowed < 100000; ++allowed) {
        allocationsBeforeFailure = allowed;
        containers = reinterpret_cast<const MCContainer *>(&failures);
        count = mc_get_containers(&containers);
        const char *extension = mc_best_video_extension(AV_CODEC_ID_MPEG2VIDEO, nullptr);
        const int32_t encoder = mc_best_audio_encoder_id("wav", AV_CODEC_ID_WMAV2);
        allocationsBeforeFailure = -1;
        if (count != 0) {
            break;
        }
        ++failures;
        ASSERT_EQ(containers, nullptr);
        ASSERT_STREQ(extension, "mov") << "the default with no records";
        ASSERT_EQ(encoder, 0) << "the default with no records";
    }
    EXPECT_GT(failures, 22) << "a failure at each row at least";
    ASSERT_EQ(count, 22);
    ASSERT_NE(containers, nullptr);
    EXPECT_STREQ(containers[21].extension, "aac");
    EXPECT_STREQ(mc_best_video_extension(AV_CODEC_ID_MPEG2VIDEO, nullptr), "mp4");
    EXPECT_EQ(mc_best_audio_encoder_id("wav", AV_CODEC_ID_WMAV2), AV_CODEC_ID_WMAV2);
}

}  // namespace
