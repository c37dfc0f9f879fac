/*
 * Turns an output address into text fit for one log line. redacted decides by the kind of address
 * how much to keep, and printable then percent-escapes control bytes in the result.
 * Url::URLWithString only sorts the text into non-URL, file URL or other address; the scheme, host
 * and path are then cut from the original text itself.
 */
#include "platform/foundation/UrlRedaction.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/foundation/Url.h"

namespace {

// Stands in for every path element after the kept application element of an rtmp-family address.
constexpr std::string_view kHiddenKey = "<stream key hidden>";

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// "user:password@host:port" without the user and password.
std::string_view hostOf(std::string_view authority) {
    // Uses the last '@', so one inside the password still leaves only host and port:
    // "u:p@ss@h:1935" gives "h:1935".
    const size_t at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// Control characters escaped, so that a shown address cannot forge log lines.
std::string printable(std::string text) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only C0 controls and DEL are escaped, e.g. a newline becomes "%0A"; bytes from 0x80 up
        // pass unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string redacted(std::string_view url);

}  // namespace

std::string redactedOutputUrl(std::string_view url) {
    return printable(redacted(url));
}

namespace {

std::string redacted(std::string_view url) {
    // A leading '/' marks a plain path, shown without parsing; printable still escapes its control
    // characters.
    if (!url.empty() && url.front() == '/') {
        return std::string(url);
    }
    const std::string text(url);
    const std::optional<Url> parsed = Url::URLWithString(text);
    if (!parsed) {
        return "(not a URL)";
    }
    if (parsed->isFileURL()) {
        return parsed->path();
    }
    const size_t colon = url.find(':');
    // Lowered so that "RTMPS" and "rtmps" take the same branch below.
    const std::string scheme = lowered(url.substr(0, colon));
    std::string_view after = url.substr(colon + 1);
    // An address with no authority, such as "mailto:x", shows only its scheme and colon.
    if (after.substr(0, 2) != "//") {
        return scheme + ":";
    }
    after.remove_prefix(2);
    // The authority ends at the first '/', '?' or '#'; npos is clamped to the end by the min.
    const size_t authorityEnd = std::min(after.find_first_of("/?#"), after.size());
    std::string shown = scheme + "://" + std::string(hostOf(after.substr(0, authorityEnd)));
    // rfind at position 0 is a prefix test, so "rtmp", "rtmps" and "rtmpt" all go on to the path
    // handling.
    if (scheme.rfind("rtmp", 0) != 0) {
        return shown;
    }
    std::string_view rest = after.substr(authorityEnd);
    const size_t cut = rest.find_first_of("?#");
    const bool hadMore = cut != std::string_view::npos;
    rest = rest.substr(0, cut);
    std::vector<std::string_view> elements;
    // Empty elements from doubled slashes are skipped: "/live//abc" yields "live" and "abc".
    while (!rest.empty()) {
        const size_t slash = std::min(rest.find('/'), rest.size());
        if (slash > 0) {
            elements.push_back(rest.substr(0, slash));
        }
        rest.remove_prefix(std::min(slash + 1, rest.size()));
    }
    // The last element is the key even when nothing comes before it.
    if (elements.size() > 1) {
        // Only the first element is kept, so "app/x/key" shows as "app/<stream key hidden>".
        shown += "/" + std::string(elements.front());
    }
    if (!elements.empty() || hadMore) {
        shown += "/" + std::string(kHiddenKey);
    }
    return shown;
}

}  // namespace
