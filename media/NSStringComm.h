#pragma once

#include <QString>

// Text comparisons of the media library.
struct NSStringComm {
    NSStringComm() = delete;

    // True when both texts are given and equal ignoring case (Unicode's simple case folding,
    // letter by letter; accents still count). A null text equals nothing, not even null.
    static bool isCaseInsensitiveEqualToString(const QString &string, const QString &other);
};
