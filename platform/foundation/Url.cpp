/*
 * Parses and renders URLs in two kinds. File URLs keep a decoded absolute path and encode it again
 * on output, while other schemes keep their original text and decode their path only when asked.
 * fileURLWithPath and URLWithString build them, and each accessor branches on isFile_.
 */
#include "Url.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace {

std::string percentDecode(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' decodes only with two hex digits after it; otherwise it is copied as is, so "%4"
        // at the end stays "%4".
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit((unsigned char)text[i + 1]) &&
            std::isxdigit((unsigned char)text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string percentEncodePath(const std::string &path) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // Letters, digits, '/', ':', '@' and the listed punctuation pass through; each other byte
        // becomes uppercase %XX, so a space becomes %20.
        if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                   std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The path of what follows "scheme:", still encoded: without the authority ("//host:port"),
// which ends at the first '/', '?' or '#', and without the query and fragment.
std::string pathPart(const std::string &rest) {
    size_t start = 0;
    if (rest.rfind("//", 0) == 0) {
        // For "//host/a" the path starts at the '/' after the host; with no '/', '?' or '#' after
        // the host the path is empty.
        start = std::min(rest.find_first_of("/?#", 2), rest.size());
    }
    size_t end = std::min(rest.find_first_of("?#", start), rest.size());
    return rest.substr(start, end - start);
}

}  // namespace

Url Url::fileURLWithPath(const std::string &path) {
    std::filesystem::path p(path);
    // A relative path is anchored at the working directory before "." and ".." are normalised
    // away.
    if (p.is_relative()) {
        p = std::filesystem::current_path() / p;
    }
    return Url(true, p.lexically_normal().string());
}

std::optional<Url> Url::URLWithString(const std::string &text) {
    size_t colon = text.find(':');
    // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.';
    // anything else is not a URL.
    if (colon == std::string::npos || colon == 0 || !std::isalpha((unsigned char)text[0])) {
        return std::nullopt;
    }
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = text[i];
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    std::string scheme = text.substr(0, colon);
    for (auto &c : scheme) {
        c = static_cast<char>(std::tolower((unsigned char)c));
    }
    if (scheme == "file") {
        std::string rest = pathPart(text.substr(colon + 1));
        return Url(true, percentDecode(rest.empty() ? "/" : rest));
    }
    return Url(false, text);
}

std::string Url::scheme() const {
    if (isFile_) {
        return "file";
    }
    // A non-file URL passed parsing with a colon, so its scheme is the text before it, in the case
    // given.
    return text_.substr(0, text_.find(':'));
}

std::string Url::path() const {
    if (isFile_) {
        return text_;
    }
    return percentDecode(pathPart(text_.substr(text_.find(':') + 1)));
}

std::string Url::absoluteString() const {
    if (isFile_) {
        return "file://" + percentEncodePath(text_);
    }
    return text_;
}

std::string Url::lastPathComponent() const {
    std::string p = path();
    // Trailing slashes go first, so "/a/b/" gives "b" while "/" stays "/".
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

std::string Url::pathExtension() const {
    std::string last = lastPathComponent();
    size_t dot = last.rfind('.');
    // A leading or trailing dot gives no extension: ".bashrc" and "a." both give "".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return "";
    }
    return last.substr(dot + 1);
}
