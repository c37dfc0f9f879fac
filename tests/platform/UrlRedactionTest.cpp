// How output addresses appear in log lines: never with a stream key, a password or a query.

#include "platform/foundation/UrlRedaction.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlRedactionTest, LeavesSecretsOut) {
    struct Case {
        const char *url;
        const char *shown;
    };
    const Case cases[] = {
        {"rtmp://live.twitch.tv/app/live_1234_SECRET",
         "rtmp://live.twitch.tv/app/<stream key hidden>"},
        // FFmpeg's own description of the output once showed what followed the last "/".
        {"rtmp://live.twitch.tv/app/live_1234_SECRET/",
         "rtmp://live.twitch.tv/app/<stream key hidden>"},
        {"rtmp://h/app/SECRET//", "rtmp://h/app/<stream key hidden>"},
        {"rtmp://h/app/inst/SECRET", "rtmp://h/app/<stream key hidden>"},
        {"rtmps://user:SECRET@127.0.0.1:1936/live/SECRET?x=SECRET",
         "rtmps://127.0.0.1:1936/live/<stream key hidden>"},
        {"rtmp://u:p@ss:SECRET@h/live/k", "rtmp://h/live/<stream key hidden>"},
        {"rtmp://host/app?SECRET", "rtmp://host/<stream key hidden>"},
        {"rtmp://host/app#SECRET", "rtmp://host/<stream key hidden>"},
        {"rtmp://127.0.0.1:1/SECRET", "rtmp://127.0.0.1:1/<stream key hidden>"},
        {"rtmp://127.0.0.1:1/SECRET/", "rtmp://127.0.0.1:1/<stream key hidden>"},
        {"rtmp://live.twitch.tv/appSECRET", "rtmp://live.twitch.tv/<stream key hidden>"},
        {"RTMPT://host/app/SECRET", "rtmpt://host/app/<stream key hidden>"},
        {"rtmp://host", "rtmp://host"},
        {"rtmp://host/", "rtmp://host"},
        {"http://user:SECRET@example.com:8080/p?token=SECRET#SECRET", "http://example.com:8080"},
        {"mailto:SECRET@example.com", "mailto:"},
        {"file:///home/u/Documents/Pivora/a%20b.mov", "/home/u/Documents/Pivora/a b.mov"},
        {"file:///home/u/a%0Ab.mov", "/home/u/a%0Ab.mov"},
        {"/home/u/Documents/Pivora/a b.mov", "/home/u/Documents/Pivora/a b.mov"},
        {"live.twitch.tv/app/SECRET", "(not a URL)"},
        {"", "(not a URL)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(redactedOutputUrl(c.url), c.shown) << c.url;
    }
}

}  // namespace
