/*
 * Decodes the best video stream of a file with libavformat and libavcodec and turns each decoded
 * frame into packed RGB24 through swscale. decodePictures sends each packet of that stream to the
 * decoder and drains the ready frames after every send. It drains once more after a null flush
 * packet. Each frame passes through toRgb before it is unreferenced. toRgb builds its own scaler
 * for each frame from that frame's size, format, matrix and range, so pictures whose size changes
 * mid-stream need no shared state.
 */
#include "tests/support/DecodedPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#include <memory>

Picture toRgb(const AVFrame *frame) {
    Picture out;
    // The source and target sizes are the same, so only the pixel format and colour change, with
    // point sampling and no filtering between neighbours.
    SwsContext *sws = sws_getContext(
        frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
        frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) {
        // The Picture stays 0x0 with no pixels, and decodePictures still pushes it, so the count
        // of pictures keeps matching the count of frames.
        return out;
    }
    // swscale's table gives BT.601 for a matrix that is unspecified.
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(sws, sws_getCoefficients(frame->colorspace), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    out.width = frame->width;
    out.height = frame->height;
    // The scaler writes whole vectors: aligned rows and room past the last one.
    out.stride = FFALIGN(out.width * 3, 64);
    out.rgb.resize(static_cast<size_t>(out.stride) * (out.height + 1));
    uint8_t *planes[] = {out.rgb.data()};
    const int strides[] = {out.stride};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    return out;
}

std::vector<Picture> decodePictures(const std::string &path) {
    std::vector<Picture> pictures;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return pictures;
    }
    // From here on, every return closes the input; raw remains the pointer used below.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> input(
        raw, [](AVFormatContext *f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        return pictures;
    }
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return pictures;
    }
    const AVCodecParameters *par = raw->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> decoder(
        codec ? avcodec_alloc_context3(codec) : nullptr,
        [](AVCodecContext *c) { avcodec_free_context(&c); });
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return pictures;
    }
    const std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(
        av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    const std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(
        av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    // Takes every frame the decoder has ready, and stops as soon as it needs more input or has
    // finished.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            pictures.push_back(toRgb(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index &&
            avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            receive();
        }
        av_packet_unref(packet.get());
    }
    // The null packet starts draining, so pictures held back for reordering come out in the last
    // receive().
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return pictures;
}
