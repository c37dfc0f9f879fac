#pragma once

// The colours a scaler reads a decoded picture in, taken from the picture itself.

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace media {

// Tells `scaler` the matrix and range `frame` was coded with (BT.601 in video range where it
// names none, which is what recordings that carry no description hold) and the range of the
// pictures it makes; a YUV output keeps the frame's matrix. Call after every change of the
// frame's description, before sws_scale. Negative when the scaler refuses them.
int setScalerColours(SwsContext *scaler, const AVFrame *frame, AVColorRange outputRange);

}  // namespace media
