#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "tests/support/MediaFixtures.h"

// A picture of the four quadrant colours (mediafixture::kQuadrantColours) as a view draws it
// on black: where it lies, and which colour each of its quarters shows.
namespace qttest {

// The smallest rectangle that holds every pixel that is not near black.
inline QRect pictureBounds(const QImage &drawn) {
    QRect bounds;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb pixel = drawn.pixel(x, y);
            if (qRed(pixel) > 24 || qGreen(pixel) > 24 || qBlue(pixel) > 24) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

inline bool nearColour(QRgb found, uint32_t rgb) {
    return std::abs(qRed(found) - int(rgb >> 16 & 0xff)) <= 8 &&
           std::abs(qGreen(found) - int(rgb >> 8 & 0xff)) <= 8 &&
           std::abs(qBlue(found) - int(rgb & 0xff)) <= 8;
}

// The quadrants of the source picture that the quarters of `box` show, read at the middle of
// each quarter (top left, top right, bottom left, bottom right); -1 for a colour of none.
inline std::array<int, 4> quadrantsShown(const QImage &drawn, const QRect &box) {
    std::array<int, 4> shown{};
    for (int quarter = 0; quarter < 4; ++quarter) {
        const int x = box.x() + box.width() * (quarter % 2 == 0 ? 1 : 3) / 4;
        const int y = box.y() + box.height() * (quarter < 2 ? 1 : 3) / 4;
        shown[quarter] = -1;
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            if (nearColour(drawn.pixel(x, y), mediafixture::kQuadrantColours[quadrant])) {
                shown[quarter] = quadrant;
            }
        }
    }
    return shown;
}

}  // namespace qttest
