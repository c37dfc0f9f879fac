#pragma once

#include <optional>
#include <string>

// A URL as the engine and the application hand it around: either a local file (made from a
// path) or any other address kept as its text.
class Url {
public:
    // A file URL for an absolute or relative path; a relative path is made absolute against
    // the current directory, as file URLs always name absolute paths.
    static Url fileURLWithPath(const std::string &path);
    // Parses text such as "rtmp://host/app/key" or "file:///a/b.mov". Empty when the text
    // has no scheme.
    static std::optional<Url> URLWithString(const std::string &text);

    bool isFileURL() const { return isFile_; }
    // The file path for a file URL; the path part of the address otherwise.
    std::string path() const;
    // The whole address, "file://" plus the percent-encoded path for a file URL.
    std::string absoluteString() const;
    std::string scheme() const;
    // The text after the last dot of the last path component, without the dot; "" if none.
    std::string pathExtension() const;
    std::string lastPathComponent() const;

    bool operator==(const Url &other) const = default;

private:
    Url(bool isFile, std::string text) : isFile_(isFile), text_(std::move(text)) {}

    bool isFile_;
    std::string text_;  // the path of a file URL, the address of any other
};
