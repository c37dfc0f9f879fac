/*
 * Tests NLUtility's two text-input dialogs: renaming a file, and a general input whose decision
 * callback accepts or refuses the text. A FakeAlertPresenter records each alert instead of drawing
 * it. The fixture makes files in a temporary folder, types into the last alert shown and taps its
 * buttons. It then drains the main dispatch queue, so the work a button schedules, and any error
 * alert that work raises, has happened before the checks. A count of one in presenter_->shown
 * means only the input alert was shown; two means an error alert followed.
 */
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "platform/dispatch/Dispatch.h"
#include "platform/qt/widgets/FakeAlertPresenter.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

class DialogTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir_.filePath(name); }

    // The bytes argument lets a test tell two files apart by content after a refused rename.
    void touch(const QString &name, const QByteArray &bytes = "data") {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Runs the main queue up to a task queued now: whatever was queued before it has run.
    static void drainMainQueue() {
        bool reached = false;
        // The main queue runs tasks in order, so once this marker has run, every task queued
        // before it has run too.
        DispatchQueue::main().async([&reached] { reached = true; });
        ASSERT_TRUE(qttest::waitUntil([&reached] { return reached; }));
    }

    // Types the text into the shown input alert, taps "OK", and lets the scheduled work and
    // the dismissal run.
    void answer(const QString &typed) {
        std::shared_ptr<Alert> alert = presenter_->last();
        ASSERT_TRUE(alert);
        alert->setTextFieldText(typed);
        // Index 1 is OK and index 0 is Cancel. tapButton returns false when the button is
        // disabled, which would fail the assertion.
        ASSERT_TRUE(alert->tapButton(1));
        drainMainQueue();
    }

    // The rename and general input alerts share this shape. startText is the file name without its
    // extension for a rename, and the first argument of getInputWithPlaceholder for the general
    // input.
    static void expectInputAlert(const Alert &alert, const QString &startText) {
        EXPECT_EQ(alert.title, QStringLiteral("Please input the new name"));
        EXPECT_TRUE(alert.message.isEmpty());
        EXPECT_EQ(alert.style, Alert::Style::PlainTextInput);
        EXPECT_EQ(alert.cancelButtonTitle, QStringLiteral("Cancel"));
        EXPECT_EQ(alert.otherButtonTitles, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(alert.clearButtonWhileEditing);
        EXPECT_EQ(alert.textFieldText(), startText);
    }

    // Every error alert has exactly one button, titled "Okay".
    static void expectErrorAlert(const std::shared_ptr<Alert> &alert, const QString &message) {
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, QStringLiteral("Error"));
        EXPECT_EQ(alert->message, message);
        EXPECT_EQ(alert->numberOfButtons(), 1);
        EXPECT_EQ(alert->buttonTitle(0), QStringLiteral("Okay"));
    }

    QTemporaryDir dir_;
    qttest::ScopedService<AlertPresenter, FakeAlertPresenter> presenter_{
        std::make_shared<FakeAlertPresenter>()};
};

TEST_F(DialogTest, RenameKeepsTheExtensionUnlessANewOneIsTyped) {
    struct Case {
        const char *file;
        const char *typed;
        const char *result;
    };
    // Traced cases: "holiday" keeps ".mov". "holiday.mp4" has its own extension and is used as
    // typed. "noext" has no extension to keep. "clip4." has an empty extension, so "b" gets no
    // trailing dot.
    const Case cases[] = {
        {"clip.mov", "holiday", "holiday.mov"},
        {"clip2.mov", "holiday.mp4", "holiday.mp4"},
        {"noext", "a", "a"},
        {"clip3.mov", "with space", "with space.mov"},
        {"clip4.", "b", "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        touch(QString::fromUtf8(c.file));
        std::optional<QString> completed;
        NLUtility::renameFileNameAtPath(path(QString::fromUtf8(c.file)),
                                        [&](const QString &newPath) { completed = newPath; });
        ASSERT_EQ(presenter_->shown.size(), 1u);
        answer(QString::fromUtf8(c.typed));
        ASSERT_TRUE(completed.has_value());
        EXPECT_EQ(*completed, path(QString::fromUtf8(c.result)));
        EXPECT_TRUE(QFileInfo::exists(path(QString::fromUtf8(c.result))));
        EXPECT_FALSE(QFileInfo::exists(path(QString::fromUtf8(c.file))));
        EXPECT_EQ(presenter_->shown.size(), 1u) << "no error alert";
        // Clearing the recorded alerts lets the next case's count start from zero.
        presenter_->shown.clear();
    }
}

TEST_F(DialogTest, RenameAlertStartsWithTheNameWithoutExtensionAndNeedsText) {
    touch(QStringLiteral("clip.mov"));
    // A null completion is accepted; this test only looks at the alert.
    NLUtility::renameFileNameAtPath(path(QStringLiteral("clip.mov")), nullptr);
    std::shared_ptr<Alert> alert = presenter_->last();
    ASSERT_TRUE(alert);
    expectInputAlert(*alert, QStringLiteral("clip"));
    // OK is enabled only while the field holds text, and tapping it while disabled does nothing.
    EXPECT_TRUE(alert->isFirstOtherButtonEnabled());
    alert->setTextFieldText(QString());
    EXPECT_FALSE(alert->isFirstOtherButtonEnabled());
    EXPECT_FALSE(alert->tapButton(1));
    alert->setTextFieldText(QStringLiteral("x"));
    EXPECT_TRUE(alert->isFirstOtherButtonEnabled());
}

// Renaming onto an existing file must raise the error alert without calling the completion. Each
// file still holding its own bytes shows that neither was overwritten or moved.
TEST_F(DialogTest, RenameOntoATakenNameShowsTheErrorAfterTheMoveAndKeepsBothFiles) {
    touch(QStringLiteral("clip.mov"), "clip");
    touch(QStringLiteral("taken.mov"), "taken");
    bool completed = false;
    NLUtility::renameFileNameAtPath(path(QStringLiteral("clip.mov")),
                                    [&](const QString &) { completed = true; });
    answer(QStringLiteral("taken"));
    ASSERT_EQ(presenter_->shown.size(), 2u);
    expectErrorAlert(presenter_->last(),
                     QStringLiteral("File name taken. Please use a different name."));
    EXPECT_FALSE(completed);
    QFile clip(path(QStringLiteral("clip.mov")));
    QFile taken(path(QStringLiteral("taken.mov")));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly) && taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(clip.readAll(), "clip");
    EXPECT_EQ(taken.readAll(), "taken");
}

// Names with a parent reference, a bare "..", a slash, or an embedded NUL all get the same error
// as a taken name. The source stays where it was, and nothing is created beside the temporary
// folder.
TEST_F(DialogTest, RenameRefusesNamesThatLeaveTheFolder) {
    touch(QStringLiteral("clip.mov"));
    for (const QString &typed :
         {QStringLiteral("../escaped"), QStringLiteral(".."), QStringLiteral("sub/x"),
          QString(QStringLiteral("a")) + QChar(u'\0')}) {
        presenter_->shown.clear();
        bool completed = false;
        NLUtility::renameFileNameAtPath(path(QStringLiteral("clip.mov")),
                                        [&](const QString &) { completed = true; });
        answer(typed);
        ASSERT_EQ(presenter_->shown.size(), 2u) << qPrintable(typed);
        expectErrorAlert(presenter_->last(),
                         QStringLiteral("File name taken. Please use a different name."));
        EXPECT_FALSE(completed);
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("clip.mov"))));
    }
    EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/../escaped.mov")));
}

// Cancel discards the typed text: no completion, no error alert, and the file is untouched.
TEST_F(DialogTest, CancelLeavesTheFileAndShowsNothing) {
    touch(QStringLiteral("clip.mov"));
    bool completed = false;
    NLUtility::renameFileNameAtPath(path(QStringLiteral("clip.mov")),
                                    [&](const QString &) { completed = true; });
    presenter_->last()->setTextFieldText(QStringLiteral("other"));
    ASSERT_TRUE(presenter_->last()->tapButton(0));
    drainMainQueue();
    EXPECT_FALSE(completed);
    EXPECT_EQ(presenter_->shown.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("clip.mov"))));
}

TEST_F(DialogTest, InputDialogLetsTheDecisionAcceptOrRefuse) {
    struct Case {
        bool accept;
        const char *message;  // what the decision leaves in the slot
        const char *shown;    // the error alert's message; none when accepted
    };
    // The decision receives the typed text and an empty message slot. On refusal, a message left
    // in the slot becomes the error text, and an empty one falls back to a fixed message. On
    // acceptance, the slot is ignored.
    const Case cases[] = {
        {true, "", nullptr},
        {true, "ignored when accepted", nullptr},
        {false, "Too long", "Too long"},
        {false, "", "The name taken. Please use a different name."},
    };
    for (const Case &c : cases) {
        presenter_->shown.clear();
        QString received;
        QString slotAtStart = QStringLiteral("<unset>");
        NLUtility::getInputWithPlaceholder(QStringLiteral("Title"),
                                           [&](const QString &text, QString &message) {
                                               received = text;
                                               slotAtStart = message;
                                               message = QString::fromUtf8(c.message);
                                               return c.accept;
                                           });
        ASSERT_EQ(presenter_->shown.size(), 1u);
        expectInputAlert(*presenter_->last(), QStringLiteral("Title"));
        answer(QStringLiteral("My recording"));
        EXPECT_EQ(received, QStringLiteral("My recording"));
        EXPECT_TRUE(slotAtStart.isEmpty());
        if (c.shown == nullptr) {
            EXPECT_EQ(presenter_->shown.size(), 1u);
        } else {
            ASSERT_EQ(presenter_->shown.size(), 2u);
            expectErrorAlert(presenter_->last(), QString::fromUtf8(c.shown));
        }
    }
}

TEST_F(DialogTest, InputDialogWithoutADecisionShowsNothing) {
    // The capture holds whatever the null-decision call logs, keeping it out of the test output.
    qttest::LogCapture log;
    NLUtility::getInputWithPlaceholder(QStringLiteral("x"), nullptr);
    EXPECT_TRUE(presenter_->shown.empty());
}

}  // namespace
