/*
 * Reads the virtual display's output areas through ScreenMirroring. The running display gives
 * exactly one area, equal to the primary screen's geometry, so nothing counts as mirrored. A
 * display name that does not answer gives no areas and an error text that names it.
 */
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "platform/qt/overlay/ScreenMirroring.h"

namespace {

TEST(ScreenMirroringOnDisplay, TheVirtualDisplayHasOneOutputShowingTheWholeRoot) {
    QString error;
    const std::optional<QList<QRect>> areas = ScreenMirroring::readOutputAreas(&error);
    ASSERT_TRUE(areas) << error.toStdString();
    ASSERT_EQ(areas->size(), 1);
    EXPECT_EQ(areas->front(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_FALSE(ScreenMirroring::hasMirroredOutputs(*areas));
}

TEST(ScreenMirroringOnDisplay, ADisplayThatDoesNotAnswerGivesNoAreasAndSaysWhy) {
    QString error;
    EXPECT_FALSE(ScreenMirroring::readOutputAreas(&error, QStringLiteral(":987")));
    EXPECT_TRUE(error.contains(QStringLiteral(":987"))) << error.toStdString();
}

}  // namespace
