/*
 * Checks NSStringComm::isCaseInsensitiveEqualToString against a table of pairs. A null string
 * matches neither another null nor an empty one, while two empty strings match. Case folding
 * covers Latin, Greek and characters outside the BMP, but accents and a trailing space still make
 * strings differ.
 */
#include <QString>

#include <gtest/gtest.h>

#include "media/NSStringComm.h"

namespace {

TEST(NSStringComm, CaseInsensitiveEquality) {
    struct Case {
        QString a;
        QString b;
        bool equal;
    };
    const Case table[] = {
        {QString(), QString(), false},
        {QString(), QStringLiteral(""), false},
        {QStringLiteral(""), QString(), false},
        {QStringLiteral(""), QStringLiteral(""), true},
        {QStringLiteral("MoV"), QStringLiteral("mOv"), true},
        {QStringLiteral("mov"), QStringLiteral("mov "), false},
        {QStringLiteral("mov"), QStringLiteral("mo"), false},
        {QStringLiteral("ÉCOLE"), QStringLiteral("école"), true},
        {QStringLiteral("é"), QStringLiteral("e"), false},  // accents are not case
        {QStringLiteral("ΣΟΦΊΑ"), QStringLiteral("σοφία"), true},
        {QStringLiteral("\U00010400"), QStringLiteral("\U00010428"), true},  // outside the BMP
    };
    for (const Case &c : table) {
        // The streamed pair names the failing row in the test output.
        EXPECT_EQ(NSStringComm::isCaseInsensitiveEqualToString(c.a, c.b), c.equal)
            << qPrintable(c.a) << " / " << qPrintable(c.b);
    }
}

}  // namespace
