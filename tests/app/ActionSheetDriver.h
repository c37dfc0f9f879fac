#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "platform/qt/widgets/ActionSheet.h"

// Finding and answering the action sheet that a screen put up, as a user would.
namespace sheetdriver {

// The action sheet on screen; null when none is.
inline ActionSheet *visibleActionSheet() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *sheet = qobject_cast<ActionSheet *>(widget);
        if (sheet && sheet->isVisible()) {
            return sheet;
        }
    }
    return nullptr;
}

// Clicks the sheet's button of that title and waits until the sheet has gone and its closure
// has run; false when there is no such button or the sheet stays.
inline bool choose(ActionSheet *sheet, const QString &title) {
    for (qint64 i = 0; i < sheet->numberOfButtons(); ++i) {
        if (sheet->buttonTitleAtIndex(i) != title) {
            continue;
        }
        auto *button =
            sheet->findChild<QPushButton *>(QStringLiteral("action-sheet-button-%1").arg(i));
        if (!button) {
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        if (!QTest::qWaitFor([] { return visibleActionSheet() == nullptr; }, 5000)) {
            return false;
        }
        // The closures run once the sheet has been dismissed, a turn of the loop later.
        QTest::qWait(50);
        return true;
    }
    return false;
}

}  // namespace sheetdriver
