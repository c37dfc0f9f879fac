/*
 * Sorts file extensions into video, audio, text and web groups using fixed tables, and decides
 * whether a name may be downloaded. The video, audio and text tables become QStringLists, each
 * built once on first use, and are matched through contains() with full Unicode lowercasing. The
 * web table stays as C strings and is compared byte by byte, folding ASCII letters only. The
 * media, ASCII and downloadable checks are built from these single-group tests, and each is… check
 * returns false for a null QString.
 */
#include <iterator>

#include "utility/NLUtility.h"

namespace {

// Kept in the order callers see them.
const char *const kVideoExtensions[] = {
    "m1v",  "mp2",  "mpe", "mpg", "m2ts", "mpeg", "mp4",  "m4v", "3gp", "3gpp", "3g2", "3gpp2",
    "mkv",  "webm", "mts", "ts",  "tp",   "wmv",  "asf",  "asx", "flv", "mov",  "qt",  "rm",
    "rmvb", "vob",  "dat", "avi", "ogv",  "viv",  "vivo", "wtv", "avs", "swf",  "yuv",
};

const char *const kAudioExtensions[] = {
    "mp3", "m4a",   "wav", "amr", "awb", "wma", "ogg", "oga",  "aac", "mka",  "mid", "midi",
    "xmf", "rtttl", "smf", "imy", "rtx", "ota", "ape", "flac", "caf", "aiff", "adx", "ac3",
};

// Only isTextFileExtension reads this table, through textExtensions(); unlike video and audio, it
// has no public list accessor.
const char *const kTextExtensions[] = {
    "txt",
    "text",
    "md",
    "conf",
};

// 242 entries in alphabetical order; "php" stands twice.
const char *const kWebExtensions[] = {
    "a4p",
    "a5w",
    "action",
    "adr",
    "aex",
    "alx",
    "an",
    "ap",
    "appcache",
    "aro",
    "asa",
    "asax",
    "ascx",
    "ashx",
    "asmx",
    "asp",
    "aspx",
    "asr",
    "asx",
    "atom",
    "att",
    "awm",
    "axd",
    "bml",
    "bok",
    "browser",
    "btapp",
    "bwp",
    "ccbjs",
    "ccss",
    "cdf",
    "cer",
    "cfm",
    "cfml",
    "cgi",
    "cha",
    "chat",
    "chm",
    "cms",
    "codasite",
    "compressed",
    "con",
    "cpg",
    "crl",
    "crt",
    "crx",
    "cshtml",
    "csp",
    "csr",
    "css",
    "dap",
    "dbm",
    "dcr",
    "der",
    "dhtml",
    "disco",
    "discomap",
    "dll",
    "dml",
    "do",
    "dochtml",
    "docmhtml",
    "dothtml",
    "download",
    "dwt",
    "ece",
    "edge",
    "epibrw",
    "erb",
    "esproj",
    "ewp",
    "fcgi",
    "fmp",
    "fwp",
    "gne",
    "gsp",
    "hdm",
    "hdml",
    "hss",
    "hta",
    "htaccess",
    "htc",
    "htm",
    "html",
    "htx",
    "hxs",
    "hype",
    "idc",
    "iqy",
    "itms",
    "itpc",
    "iwdgt",
    "jcz",
    "jhtml",
    "jnlp",
    "js",
    "jsf",
    "json",
    "jsp",
    "jspa",
    "jspx",
    "jss",
    "jst",
    "jvs",
    "jws",
    "kit",
    "lasso",
    "lbc",
    "less",
    "maff",
    "map",
    "mapx",
    "master",
    "mht",
    "mhtml",
    "moz",
    "mspx",
    "muse",
    "mvc",
    "mvr",
    "nod",
    "nxg",
    "nzb",
    "oam",
    "obml",
    "ognc",
    "olp",
    "opml",
    "oth",
    "p12",
    "p7",
    "p7b",
    "p7c",
    "pac",
    "page",
    "pcss",
    "pem",
    "php",
    "php",
    "php3",
    "php4",
    "php5",
    "phtm",
    "phtml",
    "pl",
    "plugin",
    "ppthtml",
    "pptmhtml",
    "prf",
    "pro",
    "psp",
    "ptw",
    "pub",
    "py",
    "qbo",
    "qf",
    "qrm",
    "rb",
    "rflw",
    "rhtml",
    "rjs",
    "rss",
    "rt",
    "rw3",
    "rwp",
    "rwsw",
    "rwtheme",
    "sass",
    "saveddeck",
    "scss",
    "sdb",
    "seam",
    "sht",
    "shtm",
    "shtml",
    "site",
    "sitemap",
    "sites",
    "sites2",
    "spc",
    "srf",
    "ssp",
    "stc",
    "stl",
    "stm",
    "stml",
    "stp",
    "suck",
    "svc",
    "svg",
    "svr",
    "swf",
    "swz",
    "tvpi",
    "tvvi",
    "ucf",
    "uhtml",
    "url",
    "vbd",
    "vbhtml",
    "vdw",
    "vlp",
    "vrml",
    "vrt",
    "vsdisco",
    "wbs",
    "wbxml",
    "wdgt",
    "web",
    "webarchive",
    "webarchivexml",
    "webbookmark",
    "webhistory",
    "webloc",
    "website",
    "wgp",
    "wgt",
    "whtt",
    "widget",
    "wml",
    "wn",
    "woa",
    "wpp",
    "wpx",
    "wrf",
    "wsdl",
    "wss",
    "xbel",
    "xbl",
    "xfdl",
    "xht",
    "xhtm",
    "xhtml",
    "xpd",
    "xss",
    "xul",
    "xws",
    "yaws",
    "zfo",
    "zhtml",
    "zul",
    "zvz",
};

// These asserts tie each table to its expected size, so adding or removing an entry without
// updating the number here stops the build.
static_assert(std::size(kVideoExtensions) == 35);
static_assert(std::size(kAudioExtensions) == 24);
static_assert(std::size(kTextExtensions) == 4);
static_assert(std::size(kWebExtensions) == 242);

// Copies the table into a list in table order. fromLatin1 is enough because every entry is plain
// ASCII.
QStringList toList(const char *const *entries, size_t count) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i) {
        list.append(QString::fromLatin1(entries[i]));
    }
    return list;
}

// The query is lowered with QString::toLower and compared to each entry in turn. The video, audio
// and text tables hold lowercase only, so "MP4" matches "mp4".
bool contains(const QStringList &list, const QString &extension) {
    if (extension.isNull()) {
        return false;
    }
    const QString lower = extension.toLower();
    for (const QString &entry : list) {
        if (entry == lower) {
            return true;
        }
    }
    return false;
}

// C++ initialises a function-local static once, even when the first calls happen at the same time.
const QStringList &textExtensions() {
    static const QStringList list = toList(kTextExtensions, std::size(kTextExtensions));
    return list;
}

// Only A to Z change; every other byte, including UTF-8 multibyte bytes, passes through as it is.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Zero-terminated strings compared byte by byte, ASCII letters folded.
bool equalIgnoringAsciiCase(const char *a, const char *b) {
    // The loop stops at the first terminator in either string, and the final test requires both to
    // end together: "htm" against "html" fails on the leftover 'l'.
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// White space within a line: tab and the space separators; line breaks are not counted.
bool isSpaceOrTab(QChar c) {
    // '\n' and '\r' are neither tab nor Separator_Space, so "html\n" keeps its line break and does
    // not match "html".
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

const QStringList &NLUtility::validVideoFileExtensions() {
    static const QStringList list = toList(kVideoExtensions, std::size(kVideoExtensions));
    return list;
}

const QStringList &NLUtility::validAudioFileExtensions() {
    static const QStringList list = toList(kAudioExtensions, std::size(kAudioExtensions));
    return list;
}

// Returns a fresh list on every call: the 35 video entries, then the 24 audio entries. The two
// tables share none.
QStringList NLUtility::validMediaFileExtensions() {
    return validVideoFileExtensions() + validAudioFileExtensions();
}

bool NLUtility::isValidVideoFileExtension(const QString &extension) {
    return contains(validVideoFileExtensions(), extension);
}

bool NLUtility::isValidAudioFileExtension(const QString &extension) {
    return contains(validAudioFileExtensions(), extension);
}

bool NLUtility::isValidMediaFileExtension(const QString &extension) {
    return isValidVideoFileExtension(extension) || isValidAudioFileExtension(extension);
}

bool NLUtility::isTextFileExtension(const QString &extension) {
    return contains(textExtensions(), extension);
}

bool NLUtility::isWebFileExtension(const QString &extension) {
    // Unlike contains(), this folds ASCII letters only. "HTML" matches "html", but a name holding
    // non-ASCII letters never matches, since every entry is ASCII. The repeated "php" never
    // changes a result.
    if (extension.isNull()) {
        return false;
    }
    const QByteArray bytes = extension.toUtf8();
    for (const char *entry : kWebExtensions) {
        if (equalIgnoringAsciiCase(bytes.constData(), entry)) {
            return true;
        }
    }
    return false;
}

bool NLUtility::isAsciiFileExtension(const QString &extension) {
    if (extension.isNull()) {
        return false;
    }
    // "COM" lowers to "com" and passes before the text and web groups are even tried.
    return extension.toLower() == QLatin1String("com") || isTextFileExtension(extension) ||
           isWebFileExtension(extension);
}

bool NLUtility::isDownloadableExtension(const QString &extension) {
    if (extension.isNull()) {
        return false;
    }
    // Trims by moving two indices inward and tests only the middle slice, without building a
    // trimmed string first.
    qsizetype begin = 0;
    qsizetype end = extension.size();
    while (begin < end && isSpaceOrTab(extension.at(begin))) {
        ++begin;
    }
    while (end > begin && isSpaceOrTab(extension.at(end - 1))) {
        --end;
    }
    // A string made only of spaces or tabs counts as not downloadable.
    if (begin == end) {
        return false;
    }
    // " htm\t" trims to "htm", a web extension, so the result is false. " mp4 " trims to "mp4" and
    // is downloadable, as is any name outside the web table.
    return !isWebFileExtension(extension.mid(begin, end - begin));
}
