/*
 * Drives QtAlertPresenter through its real dialog. show() puts up a visible top-level widget,
 * which the tests find by object name, and the text field and buttons inside it are found the same
 * way: button 0 is the cancel button and the other titles follow in order. Record collects what
 * the alert's tap and dismiss handlers report, and the tests check that a tap is reported at once
 * while the dismissal comes only after the dialog is gone. The last test checks Alert's own button
 * numbering and its rule that only the first valid tap counts.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "platform/qt/widgets/QtAlertPresenter.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Looks through every top-level widget instead of keeping something from show(), and returns null
// when no alert is visible so that callers can assert on the result.
QWidget *shownAlertDialog() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("pivora-alert") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

struct Record {
    std::vector<int> taps;
    int dismissals = 0;
};

// The handlers capture record by reference, so record must outlive both the alert and its dialog;
// each test keeps it on its stack until the dismissal has been waited for. The enabling rule ties
// the OK button to a nonempty text field.
std::shared_ptr<Alert> inputAlert(Record &record) {
    auto alert = std::make_shared<Alert>();
    alert->title = QStringLiteral("Please input the new name");
    alert->style = Alert::Style::PlainTextInput;
    alert->cancelButtonTitle = QStringLiteral("Cancel");
    alert->otherButtonTitles = {QStringLiteral("OK")};
    alert->text = QStringLiteral("clip");
    alert->clearButtonWhileEditing = true;
    alert->shouldEnableFirstOtherButtonHandler = [](const Alert &a) {
        return !a.textFieldText().isEmpty();
    };
    alert->tapHandler = [&record](int index) { record.taps.push_back(index); };
    alert->didDismissHandler = [&record] { ++record.dismissals; };
    return alert;
}

TEST(QtAlertPresenter, TextInputAlertEnablesOkOnlyWithTextAndReportsTheTap) {
    Record record;
    std::shared_ptr<Alert> alert = inputAlert(record);
    QtAlertPresenter().show(alert);

    // QPointer becomes null once the dialog is deleted, which is how the waits below observe that
    // it was closed.
    QPointer<QWidget> dialog = shownAlertDialog();
    ASSERT_TRUE(dialog);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("alert-text-field"));
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("alert-button-0"));
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("alert-button-1"));
    ASSERT_TRUE(field && cancel && ok);
    EXPECT_EQ(field->text(), QStringLiteral("clip"));
    EXPECT_TRUE(field->isClearButtonEnabled());
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isEnabled());

    // Clearing the field disables OK, and a click on a disabled button reaches no handler, so no
    // tap is recorded.
    field->clear();
    EXPECT_FALSE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(record.taps.empty());

    QTest::keyClicks(field, QStringLiteral("holiday"));
    EXPECT_TRUE(ok->isEnabled());
    // textFieldText follows what is typed into the dialog's field, so the enabling rule sees the
    // new text.
    EXPECT_EQ(alert->textFieldText(), QStringLiteral("holiday"));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(record.taps, std::vector<int>{1});
    EXPECT_EQ(record.dismissals, 0) << "the dismissal comes later, on the main queue";
    EXPECT_TRUE(qttest::waitUntil([&] { return record.dismissals == 1 && dialog.isNull(); }));
}

TEST(QtAlertPresenter, EscapeAndClosingTapCancel) {
    // Escape and close() must both report a tap on index 0, the cancel button, and then lead to
    // the same single dismissal.
    for (bool useEscape : {true, false}) {
        Record record;
        QtAlertPresenter().show(inputAlert(record));
        QPointer<QWidget> dialog = shownAlertDialog();
        ASSERT_TRUE(dialog);
        if (useEscape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            dialog->close();
        }
        EXPECT_EQ(record.taps, std::vector<int>{0});
        EXPECT_TRUE(qttest::waitUntil([&] { return record.dismissals == 1 && dialog.isNull(); }));
    }
}

TEST(QtAlertPresenter, AnAlertWithoutCancelClosesOnlyThroughItsButtons) {
    Record record;
    auto alert = std::make_shared<Alert>();
    alert->title = QStringLiteral("Error");
    alert->otherButtonTitles = {QStringLiteral("Okay")};
    alert->tapHandler = [&record](int index) { record.taps.push_back(index); };
    alert->didDismissHandler = [&record] { ++record.dismissals; };
    QtAlertPresenter().show(alert);
    QPointer<QWidget> dialog = shownAlertDialog();
    ASSERT_TRUE(dialog);
    // Without a cancel title, Escape records nothing and close() is refused, returning false and
    // leaving the dialog visible.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(record.taps.empty());

    auto *okay = dialog->findChild<QPushButton *>(QStringLiteral("alert-button-0"));
    ASSERT_TRUE(okay);
    QTest::mouseClick(okay, Qt::LeftButton);
    EXPECT_EQ(record.taps, std::vector<int>{0});
    EXPECT_TRUE(qttest::waitUntil([&] { return record.dismissals == 1 && dialog.isNull(); }));
}

// Indices put the cancel button first and then each other title in order: one cancel and two
// others give three buttons, index 2 is the second other title, and index 3 has an empty title.
TEST(Alert, ButtonIndicesAndTapRules) {
    Alert alert;
    alert.cancelButtonTitle = QStringLiteral("Cancel");
    alert.otherButtonTitles = {QStringLiteral("OK"), QStringLiteral("More")};
    EXPECT_EQ(alert.numberOfButtons(), 3);
    EXPECT_EQ(alert.buttonTitle(0), QStringLiteral("Cancel"));
    EXPECT_EQ(alert.buttonTitle(2), QStringLiteral("More"));
    EXPECT_TRUE(alert.buttonTitle(3).isEmpty());
    int taps = 0;
    alert.tapHandler = [&taps](int) { ++taps; };
    // Index 5 is out of range, so tapButton returns false without using up the alert's one answer
    // and the tap on 2 still goes through; every tap after that is refused.
    EXPECT_FALSE(alert.tapButton(5));
    EXPECT_TRUE(alert.tapButton(2));
    EXPECT_FALSE(alert.tapButton(1)) << "an alert is answered once";
    EXPECT_EQ(taps, 1);
}

}  // namespace
