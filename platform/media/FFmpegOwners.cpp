#include "platform/media/FFmpegOwners.h"

namespace media {

InputFormatPtr openInput(const std::string &path, int *error) {
    AVFormatContext *raw = nullptr;
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        *error = ret;
        return nullptr;
    }
    InputFormatPtr input(raw);
    if ((ret = avformat_find_stream_info(input.get(), nullptr)) < 0) {
        *error = ret;
        return nullptr;
    }
    *error = 0;
    return input;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace media
