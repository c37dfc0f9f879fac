/*
 * Tests ActivitySheet, which offers a text and an address to copy, mail or show in the file
 * manager. It also tests MailtoLink, which builds the mailto URL behind the mail action. MailLinks
 * registers itself as the desktop handler for mailto, so mail actions are captured instead of
 * opened, and it removes that handler when destroyed. Each action test presents a sheet modally,
 * clicks a button found by its object name, and waits for the QPointer to the sheet to go null.
 * That shows the sheet is destroyed after the action.
 */
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "platform/qt/core/MailtoLink.h"
#include "platform/qt/widgets/ActivitySheet.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

// Takes the "mailto:" links that the desktop would open.
class MailLinks : public QObject {
    Q_OBJECT

public:
    // setUrlHandler invokes the slot by its name, so open must stay a slot. The destructor
    // unregisters the handler so it never outlives this object.
    MailLinks() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
    ~MailLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
    // Every link received, in order; the tests expect exactly one per mail click.
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// The text holds &, ?, = and a trailing newline, characters that would split a query string if
// left unencoded. The page address carries a query of its own.
const QString kText = QStringLiteral("I recommend #Pivora & more? ok=1\n");
const QUrl kPage(QStringLiteral("http://repo.example/onepackage.php?bundleid=tv.taldor.rec"));

TEST(ActivitySheetTest, CopyPutsTheTextAndTheAddressOnTheClipboardAndCloses) {
    QWidget window;
    window.show();
    QPointer<ActivitySheet> sheet = new ActivitySheet(kText, kPage, &window);
    sheet->presentModal();
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("activity-copy")),
                      Qt::LeftButton);
    // Copy joins the text and the address with nothing in between, so the text's trailing newline
    // is the only separator.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText + kPage.toString());
    EXPECT_TRUE(qttest::waitUntil([&] { return sheet.isNull(); }));
}

TEST(ActivitySheetTest, MailSendsTheWholeTextAsTheBodyOfOneLink) {
    MailLinks mail;
    QWidget window;
    window.show();
    QPointer<ActivitySheet> sheet = new ActivitySheet(kText, kPage, &window);
    sheet->presentModal();
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("activity-mail")),
                      Qt::LeftButton);
    ASSERT_EQ(mail.urls.size(), 1);
    const QUrlQuery query(mail.urls.first());
    // The text's "&", "?" and "=" stay in the body instead of starting fields of their own.
    EXPECT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              kText + kPage.toString());
    // All content sits in the query; with no recipient, the path stays empty.
    EXPECT_TRUE(mail.urls.first().path().isEmpty());
    EXPECT_TRUE(qttest::waitUntil([&] { return sheet.isNull(); }));
}

TEST(ActivitySheetTest, PopoverSitsAtTheRectangleAndModalSheetBlocksItsWindow) {
    QWidget window;
    window.setGeometry(100, 100, 600, 500);
    window.show();
    auto *popover = new ActivitySheet(kText, kPage, &window);
    // The anchor is at (50, 200) with size 300 by 44 in window coordinates. Its bottom centre is
    // therefore (50 + 150, 200 + 44) = (200, 244), which is the point mapped below.
    popover->presentPopover(nullptr, QRect(50, 200, 300, 44), &window);
    EXPECT_TRUE(popover->isPopover());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    // Right under the anchor, centred on it (a window frame may shift it by a pixel or two).
    const QPoint anchorBottom = window.mapToGlobal(QPoint(200, 244));
    EXPECT_LE(std::abs(popover->frameGeometry().center().x() - anchorBottom.x()), 4);
    EXPECT_LE(std::abs(popover->frameGeometry().top() - anchorBottom.y()), 4);
    popover->close();

    // An empty address is accepted. The modal form blocks only its parent window, not the whole
    // application.
    auto *modal = new ActivitySheet(kText, QUrl(), &window);
    modal->presentModal();
    EXPECT_FALSE(modal->isPopover());
    EXPECT_EQ(modal->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(modal->isVisible());
    EXPECT_EQ(modal->sharedText(), kText);
    modal->close();
}

// Recipients are joined by commas in the path, and the empty one is dropped. The third recipient's
// ?cc= text stays inside the path, so the query holds only subject and body. The CRLF and
// &subject=x stay inside the body's value.
TEST(MailtoLinkTest, EveryPartIsEncodedSoNoTextAddsAFieldOrARecipient) {
    const QUrl link = MailtoLink::make({QStringLiteral("help@pivora.example"), QString(),
                                        QStringLiteral("x@y.example?cc=z@w.example")},
                                       QStringLiteral("Support & bugs"),
                                       QStringLiteral("line 1\r\nbcc: a@b.example\n&subject=x"));
    const QUrlQuery query(link);
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              "Support & bugs");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              "line 1\r\nbcc: a@b.example\n&subject=x");
    EXPECT_EQ(link.path(QUrl::FullyDecoded), "help@pivora.example,x@y.example?cc=z@w.example");
    // With no recipients, subject or body, the link is only the scheme.
    EXPECT_EQ(MailtoLink::make({}, {}, {}).toString(), "mailto:");
}

// For a local file, copy puts the file URL in the clipboard's URL list and the plain path as text.
// Mail uses the file name as subject and the fully encoded URL as body, so the space and # survive
// inside the link.
TEST(ActivitySheetTest, AFileIsCopiedAsAUriListAndMailedByNameAndAddress) {
    MailLinks mail;
    QWidget window;
    window.show();
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/My take #1.mov"));
    QPointer<ActivitySheet> sheet = new ActivitySheet(QString(), file, &window);
    sheet->presentModal();
    // A local file gets a show button; the page case at the end checks the opposite.
    EXPECT_NE(sheet->findChild<QPushButton *>(QStringLiteral("activity-show")), nullptr);
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("activity-copy")),
                      Qt::LeftButton);
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->urls(), QList<QUrl>{file});
    EXPECT_EQ(copied->text(), QStringLiteral("/tmp/My take #1.mov"));
    EXPECT_TRUE(qttest::waitUntil([&] { return sheet.isNull(); }));

    sheet = new ActivitySheet(QString(), file, &window);
    sheet->presentModal();
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("activity-mail")),
                      Qt::LeftButton);
    ASSERT_EQ(mail.urls.size(), 1);
    const QUrlQuery query(mail.urls.first());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("My take #1.mov"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              file.toString(QUrl::FullyEncoded));

    // An address that is no file offers no file manager.
    ActivitySheet page(kText, kPage, &window);
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("activity-show")), nullptr);
}

}  // namespace

#include "ActivitySheetTest.moc"
