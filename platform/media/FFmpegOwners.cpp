#include "platform/media/FFmpegOwners.h"

namespace media {

InputFormatPtr openInput(const std::string &path, int *error) {
    AVFormatContext *raw = nullptr;
    // Local files only: a playlist or a reference inside the file can't make the reader reach
    // the network or another protocol.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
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
