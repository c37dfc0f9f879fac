/*
 * Copies a decoded frame's colour matrix and range into a swscale context, using the same
 * coefficients for input and output.
 */
#include "platform/media/ScalerColours.h"

extern "C" {
#include <libavutil/error.h>
}

namespace media {

int setScalerColours(SwsContext *scaler, const AVFrame *frame, AVColorRange outputRange) {
    if (scaler == nullptr || frame == nullptr) {
        return AVERROR(EINVAL);
    }
    // swscale's table answers BT.601 for unspecified and unknown matrices.
    const int *coefficients = sws_getCoefficients(frame->colorspace);
    // Only AVCOL_RANGE_JPEG counts as full range; unspecified is read as video range.
    const int inputFull = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const int outputFull = outputRange == AVCOL_RANGE_JPEG ? 1 : 0;
    // 1 << 16 is 1.0 in 16.16 fixed point, so brightness 0 with unit contrast and saturation
    // leaves levels unchanged.
    if (sws_setColorspaceDetails(scaler, coefficients, inputFull, coefficients, outputFull, 0,
                                 1 << 16, 1 << 16) < 0) {
        return AVERROR(ENOTSUP);
    }
    return 0;
}

}  // namespace media
