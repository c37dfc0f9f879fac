#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

// Readable failures; found by argument lookup, so it lives beside Url.
void PrintTo(const Url &url, std::ostream *os) {
    *os << url.absoluteString();
}

namespace {

struct UrlCase {
    bool fromPath;  // fileURLWithPath, or else URLWithString
    std::string input;
    bool isFile;
    std::string scheme;
    std::string path;
    std::string absoluteString;
    std::string pathExtension;
    std::string lastPathComponent;
};

Url make(const UrlCase &c) {
    if (c.fromPath) {
        return Url::fileURLWithPath(c.input);
    }
    auto url = Url::URLWithString(c.input);
    EXPECT_TRUE(url.has_value());
    return url.value_or(Url::fileURLWithPath("/"));
}

TEST(Url, ExposesThePartsOfEachKindOfAddress) {
    const UrlCase cases[] = {
        {true, "/home/a/My Movie.MOV", true, "file", "/home/a/My Movie.MOV",
         "file:///home/a/My%20Movie.MOV", "MOV", "My Movie.MOV"},
        {true, "/var/tmp/recording", true, "file", "/var/tmp/recording",
         "file:///var/tmp/recording", "", "recording"},
        {true, "/home/a/.hidden", true, "file", "/home/a/.hidden", "file:///home/a/.hidden", "",
         ".hidden"},
        {true, "/home/a/clip.tar.gz", true, "file", "/home/a/clip.tar.gz",
         "file:///home/a/clip.tar.gz", "gz", "clip.tar.gz"},
        {true, "/home/a/../b/./100%#?.mkv", true, "file", "/home/b/100%#?.mkv",
         "file:///home/b/100%25%23%3F.mkv", "mkv", "100%#?.mkv"},
        {false, "file:///tmp/x%20y.mp4", true, "file", "/tmp/x y.mp4", "file:///tmp/x%20y.mp4",
         "mp4", "x y.mp4"},
        {false, "FILE://localhost/srv/a%23b.mov", true, "file", "/srv/a#b.mov",
         "file:///srv/a%23b.mov", "mov", "a#b.mov"},
        {false, "file:///tmp/clip.mp4?t=3#start", true, "file", "/tmp/clip.mp4",
         "file:///tmp/clip.mp4", "mp4", "clip.mp4"},
        {false, "rtmp://live.twitch.tv/app/key123", false, "rtmp", "/app/key123",
         "rtmp://live.twitch.tv/app/key123", "", "key123"},
        {false, "rtmps://host:443/app/key", false, "rtmps", "/app/key", "rtmps://host:443/app/key",
         "", "key"},
        {false, "https://cdn.example/v/clip.mp4?sig=a.b#t", false, "https", "/v/clip.mp4",
         "https://cdn.example/v/clip.mp4?sig=a.b#t", "mp4", "clip.mp4"},
        {false, "srt://host:9000?streamid=live/stream.ts", false, "srt", "",
         "srt://host:9000?streamid=live/stream.ts", "", ""},
    };
    for (const UrlCase &c : cases) {
        SCOPED_TRACE(c.input);
        Url url = make(c);
        EXPECT_EQ(url.isFileURL(), c.isFile);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.path(), c.path);
        EXPECT_EQ(url.absoluteString(), c.absoluteString);
        EXPECT_EQ(url.pathExtension(), c.pathExtension);
        EXPECT_EQ(url.lastPathComponent(), c.lastPathComponent);
        // The text form is what gets stored and handed back: it must read back as the same URL.
        EXPECT_EQ(Url::URLWithString(url.absoluteString()), url);
    }
}

TEST(Url, TextWithoutASchemeIsNotAUrl) {
    for (const char *text : {"", "live.twitch.tv/app/key123", "/tmp/clip.mp4", "just some text",
                             ":443/app", "1rtmp://host/app", "rt mp://host/app"}) {
        EXPECT_EQ(Url::URLWithString(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(Url, ARelativePathIsTakenFromTheCurrentDirectory) {
    Url url = Url::fileURLWithPath("clips/../take 2.mov");
    EXPECT_EQ(url.path(), (std::filesystem::current_path() / "take 2.mov").string());
    EXPECT_EQ(url, Url::fileURLWithPath((std::filesystem::current_path() / "take 2.mov").string()));
}

}  // namespace
