/*
 * Checks PathText's path string helpers against fixed tables: splitting a path into its last
 * component, folder and extension, and splitting it into and joining it from components. It also
 * checks which file names isSafeFileName accepts and how safeFileName rewrites, cuts or refuses
 * the others. Last, it checks how numberedFileName places a number. Each table row is run through
 * every function it names, and the failure message carries the row's input.
 */
#include <gtest/gtest.h>

#include "platform/qt/core/PathText.h"

namespace {

// One path with the result expected from each of the four splitting functions.
struct PathCase {
    const char *path;
    const char *last;
    const char *folder;
    const char *extension;
    const char *withoutExtension;
};

TEST(PathText, SplitsPathsAsThePlatformDoes) {
    // Folder splitting drops a trailing slash ("/a/b/" gives "b" and "/a") and collapses doubled
    // ones ("a//b" gives folder "a"), but deletingExtension returns a path with no extension
    // unchanged, slashes and all. A leading dot is no extension, a trailing dot gives an empty one
    // that deletingExtension still removes, and only the last dot counts ("a.tar.gz" gives "gz").
    const PathCase cases[] = {
        {"/a/b.mov", "b.mov", "/a", "mov", "/a/b"},
        {"/a/b/", "b", "/a", "", "/a/b/"},
        {"/", "/", "/", "", "/"},
        {"", "", "", "", ""},
        {"a", "a", "", "", "a"},
        {"/a", "a", "/", "", "/a"},
        {"/x/.profile", ".profile", "/x", "", "/x/.profile"},
        {"/x/clip.", "clip.", "/x", "", "/x/clip"},
        {"/x/a.tar.gz", "a.tar.gz", "/x", "gz", "/x/a.tar"},
        {"a//b", "b", "a", "", "a//b"},
    };
    for (const PathCase &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathText::lastComponent(path), QString::fromUtf8(c.last));
        EXPECT_EQ(PathText::deletingLastComponent(path), QString::fromUtf8(c.folder));
        EXPECT_EQ(PathText::extension(path), QString::fromUtf8(c.extension));
        EXPECT_EQ(PathText::deletingExtension(path), QString::fromUtf8(c.withoutExtension));
    }
}

TEST(PathText, ComponentsRoundTrip) {
    // The root comes first as its own "/" component; the empty parts left by "//" and a trailing
    // slash are dropped.
    EXPECT_EQ(PathText::components(QStringLiteral("/a//b/c/")),
              (QStringList{QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("b"),
                           QStringLiteral("c")}));
    EXPECT_EQ(PathText::withComponents(PathText::components(QStringLiteral("/a/b"))),
              QStringLiteral("/a/b"));
    EXPECT_EQ(PathText::withComponents({QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("a/b"));
    // Appending to the root does not double the slash, giving "/x" and not "//x".
    EXPECT_EQ(PathText::appendingComponent(QStringLiteral("/"), QStringLiteral("x")),
              QStringLiteral("/x"));
}

TEST(PathText, SafeFileNamesStayInTheirFolder) {
    // Both a null and an empty string are refused, as are "." and "..", anything holding a slash
    // and anything holding a NUL character.
    for (const QString &bad :
         {QString(), QStringLiteral(""), QStringLiteral("."), QStringLiteral(".."),
          QStringLiteral("a/b"), QStringLiteral("/"), QStringLiteral("../x"),
          QString(QStringLiteral("a")) + QChar(u'\0')}) {
        EXPECT_FALSE(PathText::isSafeFileName(bad)) << qPrintable(bad);
    }
    for (const QString &good :
         {QStringLiteral("a"), QStringLiteral("..a"), QStringLiteral(".hidden"),
          QStringLiteral("a b.mov"), QStringLiteral("été")}) {
        EXPECT_TRUE(PathText::isSafeFileName(good)) << qPrintable(good);
        // A name that already passes comes back from safeFileName unchanged.
        EXPECT_EQ(PathText::safeFileName(good), good);
    }
}

TEST(PathText, SafeFileNameReplacesWhatWouldLeaveTheFolderOrRefusesIt) {
    const struct {
        QString name;
        // Each slash and each control or line-separator character (newline, tab, NUL, 0x7f, 0x85,
        // U+2028) becomes one underscore, so "../escape.mov" becomes ".._escape.mov". Names that
        // cannot be rewritten come back null.
        QString safe;  // null: refused
    } cases[] = {
        {QStringLiteral("../escape.mov"), QStringLiteral(".._escape.mov")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        {QStringLiteral("a\nb\r\tc.mov"), QStringLiteral("a_b__c.mov")},
        {QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b"), QStringLiteral("a_b")},
        {QString(QChar(0x7f)) + QChar(0x85) + QChar(0x2028), QStringLiteral("___")},
        {QStringLiteral("/"), QStringLiteral("_")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("."), QString()},
        {QStringLiteral(""), QString()},
        {QString(), QString()},
    };
    for (const auto &row : cases) {
        const QString safe = PathText::safeFileName(row.name);
        EXPECT_EQ(safe, row.safe) << qPrintable(row.name);
        // EXPECT_EQ treats a null QString and an empty one as equal, so nullness is compared on
        // its own to tell a refusal apart from an empty result.
        EXPECT_EQ(safe.isNull(), row.safe.isNull()) << qPrintable(row.name);
        if (!safe.isNull()) {
            // Every name safeFileName returns passes isSafeFileName.
            EXPECT_TRUE(PathText::isSafeFileName(safe)) << qPrintable(safe);
        }
    }
}

TEST(PathText, OutsideNamesAreMadeSafe) {
    struct Case {
        QString name;
        QString safe;
    };
    // 300 ASCII letters are cut to 200, so names are limited to 200 UTF-8 bytes and not to 200
    // characters.
    const QString longName(300, QLatin1Char('a'));
    // 150 accented letters take 300 UTF-8 bytes, so the cut keeps 100 of them, which is 200 bytes.
    const QString longAccents(150, QChar(u'\u00e9'));  // two UTF-8 bytes each
    const Case cases[] = {
        {QStringLiteral("Song"), QStringLiteral("Song")},
        {QStringLiteral("../x"), QStringLiteral(".._x")},
        {QStringLiteral("a/b/c"), QStringLiteral("a_b_c")},
        {QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b\nc\x7f"),
         QStringLiteral("a_b_c_")},
        {longName, QString(200, QLatin1Char('a'))},
        {longAccents, QString(100, QChar(u'\u00e9'))},
        {QStringLiteral("\U0001F3B5 tune"), QStringLiteral("\U0001F3B5 tune")},
    };
    for (const Case &c : cases) {
        const QString safe = PathText::safeFileName(c.name);
        EXPECT_EQ(safe, c.safe) << qPrintable(c.name.left(20));
        EXPECT_TRUE(PathText::isSafeFileName(safe));
    }
    // A cut never splits a character made of two UTF-16 units.
    const QString notes =
        QString(QLatin1Char('a')) +
        QString(50, QChar(0xD83C)).replace(QString(QChar(0xD83C)), QStringLiteral("\U0001F3B5"));
    const QString cut = PathText::safeFileName(notes);
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST(PathText, NumberedNamesGoBeforeTheExtension) {
    const struct {
        const char *name;
        int number;
        const char *expected;
    } cases[] = {
        {"take.mov", 1, "take.mov"},
        {"take.mov", 2, "take 2.mov"},
        {"take.v1.mov", 3, "take.v1 3.mov"},
        {"notes", 2, "notes 2"},
        {"2024-03-05 10.mov", 12, "2024-03-05 10 12.mov"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PathText::numberedFileName(QString::fromUtf8(c.name), c.number),
                  QString::fromUtf8(c.expected))
            << c.name << " " << c.number;
    }
}

}  // namespace
