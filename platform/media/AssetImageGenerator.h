#pragma once

// Pictures of a URL asset's first video track at chosen times, made on a thread of the
// generator's own, so a caller that waits for the answer on a worker of the global queues
// never needs another worker to be free.
//
// Each time is answered once: the picture shown from the key frame at or before the time (a
// time past the end gives a picture near the end), turned by the track's preferred transform
// when asked and fitted inside the maximum size. Reading a file gives up after MediaInput's
// bound, so every request is answered.

#include <functional>
#include <memory>
#include <vector>

#include "platform/media/CGImage.h"
#include "platform/media/Geometry.h"
#include "platform/media/MediaAsset.h"

enum class AssetImageGeneratorResult { Succeeded, Failed };

class AssetImageGenerator {
public:
    // Called once per requested time, on the generator's thread; the image is null and the
    // actual time invalid unless the result is Succeeded.
    using CompletionHandler =
        std::function<void(CMTime requestedTime, CGImageRef image, CMTime actualTime,
                           AssetImageGeneratorResult result)>;

    static std::shared_ptr<AssetImageGenerator> assetImageGeneratorWithAsset(
        std::shared_ptr<URLAsset> asset);

    bool appliesPreferredTrackTransform() const { return appliesPreferredTrackTransform_; }
    void setAppliesPreferredTrackTransform(bool applies) {
        appliesPreferredTrackTransform_ = applies;
    }
    // Pictures larger than this are scaled down to fit inside, keeping their aspect ratio;
    // a side of 0 (or not a positive number) leaves that side free.
    CGSize maximumSize() const { return maximumSize_; }
    void setMaximumSize(CGSize size) { maximumSize_ = size; }

    // Returns at once; the handler is called once for each time, in order.
    void generateCGImagesAsynchronouslyForTimes(std::vector<CMTime> times,
                                                CompletionHandler handler);

    // The picture at the time, made on the calling thread; null when there is none.
    CGImageRef copyCGImageAtTime(CMTime time, CMTime *actualTime) const;

private:
    explicit AssetImageGenerator(std::shared_ptr<URLAsset> asset) : asset_(std::move(asset)) {}

    std::shared_ptr<URLAsset> asset_;
    bool appliesPreferredTrackTransform_ = false;
    CGSize maximumSize_;
};
