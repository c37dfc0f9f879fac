#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Texts in failure messages as text, not as bytes. Internal to each test file that includes it.
static inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

// Codec ids looked up by FFmpeg's own name for them, so the tests state codecs as text and
// never share the code's constants.
namespace codec_names {

inline int32_t idNamed(const std::string &name) {
    if (name == "none") {
        return AV_CODEC_ID_NONE;
    }
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get_by_name(name.c_str());
    EXPECT_NE(descriptor, nullptr) << "FFmpeg knows no codec " << name;
    return descriptor ? descriptor->id : -1;
}

// "a, b, c" as names, "" for none.
inline std::string joined(const std::vector<const char *> &names) {
    std::string text;
    for (const char *name : names) {
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

inline std::vector<int32_t> idsNamed(const std::vector<std::string> &names) {
    std::vector<int32_t> ids;
    for (const std::string &name : names) {
        ids.push_back(idNamed(name));
    }
    return ids;
}

}  // namespace codec_names
