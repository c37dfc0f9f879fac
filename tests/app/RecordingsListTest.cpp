// The recordings list on the offscreen platform: its rows with and without banner rows, its
// cells and their late results, its sheet, its saves and its deletions, over a recordings
// folder in the test sandbox, and its first visit in the application's window. The movies are
// written at test time.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/AllAppTweak.h"
#include "app/application/MainStoryboard.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordingsCell.h"
#include "app/application/RecordingsViewController.h"
#include "media/VAsset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/library/PhotoLibrary.h"
#include "platform/qt/net/RemoteConfiguration.h"
#include "platform/qt/net/UsageAnalytics.h"
#include "platform/qt/widgets/ActionSheet.h"
#include "platform/qt/widgets/ActivitySheet.h"
#include "platform/qt/widgets/FakeAlertPresenter.h"
#include "platform/qt/widgets/MoviePlayerViewController.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "utility/NLUtility.h"

namespace {

using Controller = RecordingsViewController;
using sheetdriver::visibleActionSheet;

// A row as the tests write it: 'B' a banner row, or the asset's index among the assets.
QString layoutOf(const QList<Controller::Item> &rows, const VAssetBrowser::AssetList &assets) {
    // Builds the layout text row by row, so rows {banner, assets[0], assets[1]} give "B01" and the
    // tests can compare whole layouts as short strings.
    QString text;
    for (const auto &row : rows) {
        if (Controller::isPadItem(row)) {
            text += QLatin1Char('B');
            continue;
        }
        // A row that holds no asset writes "?"; an asset missing from `assets` writes "-1",
        // because indexOf returns -1 for it.
        const auto *asset = std::get_if<std::shared_ptr<VAsset>>(&row);
        text += asset ? QString::number(assets.indexOf(*asset)) : QStringLiteral("?");
    }
    return text;
}

// Every thread of the global queue kept busy, as on a loaded machine: a scan of the folder waits
// until release(). Once hold() has returned, the work queued there before it has ended.
class GlobalQueueHold {
public:
    // Releasing here means that a test leaving the scope early, even after a failed hold(), does
    // not leave the global queue's threads blocked for the rest of the run.
    ~GlobalQueueHold() { release(); }

    // False when the threads did not all come to the hold.
    bool hold() {
        // Queues one blocking task per possible global thread, so that all of them are taken. A
        // task queued afterwards, such as the list's folder scan, cannot start until release().
        for (size_t i = 0; i < DispatchQueue::kMaxGlobalThreads; ++i) {
            // Each task copies the shared state pointer, so the state stays alive for tasks that
            // wake after the GlobalQueueHold has been destroyed.
            DispatchQueue::global().async([state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->released.wait(lock, [&] { return state->open; });
            });
        }
        // Reads `holding` under the mutex, because the worker threads write it. The wait ends only
        // when every thread has reached the hold; otherwise it times out and hold() returns false.
        return qttest::waitUntil([&] {
            std::lock_guard lock(state_->mutex);
            return state_->holding == DispatchQueue::kMaxGlobalThreads;
        });
    }
    void release() {
        // `open` is set under the mutex before notify_all, so a worker that is about to test its
        // wait predicate cannot miss it. The predicate also absorbs spurious wakeups. A second
        // call, such as the one made by the destructor, only sets the flag again.
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->released.notify_all();
    }

private:
    // Shared between the test thread and the held workers, and guarded by `mutex`.
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        size_t holding = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs the main queue's tasks queued so far.
bool runMainQueue() {
    // Queues a marker task behind whatever the main queue already holds. Once the marker has run,
    // every task queued before it has had its turn. The flag is shared so the task still owns
    // valid memory if the wait times out and the task runs later.
    auto ran = std::make_shared<bool>(false);
    DispatchQueue::main().async([ran] { *ran = true; });
    return qttest::waitUntil([&] { return *ran; });
}

// Each id is a distinct file URL built from its index, so indexOf in layoutOf finds each asset. No
// file is written for these assets.
VAssetBrowser::AssetList fakeAssets(int count) {
    VAssetBrowser::AssetList assets;
    for (int i = 0; i < count; ++i) {
        assets.append(VAsset::assetWithId(QStringLiteral("file:///r/%1.mov").arg(i)));
    }
    return assets;
}

class RecordingsListTest : public ::testing::Test {
protected:
    // Installs the test's remote configuration and alert presenter. It sets a zero fade so overlay
    // states change without waiting, and empties the asset caches, the recordings folder and the
    // Videos folder. Each test therefore starts with no rows and no saved copies.
    RecordingsListTest() {
        UsageAnalytics::setRemoteConfiguration(&configuration_);
        AlertPresenter::setCurrent(alerts_);
        ProgressOverlay::setFadeDuration(0);
        VAsset::clearAllCaches();
        QDir(AllAppTweak::recordingsDir()).removeRecursively();
        QDir(VideosFolderPhotoLibrary::folder()).removeRecursively();
        folder_ = AllAppTweak::recordingsDir();
    }
    ~RecordingsListTest() override {
        // Closes any sheet left open, without animation, before the list goes away. The short wait
        // lets queued events finish before the controller is destroyed and the overlay loses its
        // container.
        if (ActionSheet *sheet = visibleActionSheet()) {
            sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
        }
        QTest::qWait(10);
        list_.reset();
        ProgressOverlay::dismiss();
        ProgressOverlay::setContainer(nullptr);
        ProgressOverlay::setFadeDuration(150);
        AlertPresenter::setCurrent(nullptr);
        UsageAnalytics::setRemoteConfiguration(nullptr);
        UserDefaults::setStandard(nullptr);
    }

    // Banners on with the text for N (nullptr: absent), or off.
    void banners(bool on, const char *perRow = nullptr) {
        // Each call builds a fresh map, so a key given in an earlier call is absent unless it is
        // passed again. For example, banners(false) leaves neither key set. The switch is the text
        // "1", and N is passed on as text.
        QHash<QString, QString> parameters;
        if (on) {
            parameters.insert(QStringLiteral("OCEnableBA"), QStringLiteral("1"));
        }
        if (perRow) {
            parameters.insert(QStringLiteral("OCNumPerBA"), QString::fromUtf8(perRow));
        }
        configuration_.setParameters(parameters);
    }

    // A file in the recordings folder, newer than those before it.
    QString addFile(const QString &name, const QByteArray &bytes = "not a movie") {
        // The default bytes are not a movie, yet the file still becomes a row. The list needs only
        // a file, not a decodable movie.
        const QString path = QDir(folder_).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        age(path);
        return path;
    }
    QString addMovie(const QString &name, double seconds) {
        const QString path = QDir(folder_).filePath(name);
        // Audio is left out. `seconds` becomes the duration that the hints are checked against;
        // for example, 2 seconds gives 2000 ms.
        mediafixture::MovieOptions options;
        options.seconds = seconds;
        options.audio = false;
        EXPECT_TRUE(mediafixture::writeMovie(path.toStdString(), options));
        age(path);
        return path;
    }
    // Dates the file a second after the one before, so the list's order is known.
    void age(const QString &path) {
        // age_ starts at -1000 and is incremented before use, so the first file is dated 999
        // seconds ago, the next 998 seconds ago, and so on. The times lie in the past and rise
        // strictly in call order, which makes the newest-first order follow the order of the add
        // calls. setFileTime needs the file open.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(++age_),
                                     QFile::FileModificationTime));
    }

    // The list, shown, once its first browse has given `rows` rows.
    void open(int rows, int height = 1400) {
        // Builds a new controller each time. The overlay container is the list, so the overlays
        // from saves appear over it. A wrong `rows` makes the wait time out, and the failure
        // prints the count actually reached.
        list_ = std::make_unique<Controller>();
        list_->resize(480, height);
        list_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
        ProgressOverlay::setContainer(list_.get());
        ASSERT_TRUE(qttest::waitUntil([&] { return list_->items().size() == rows; }))
            << list_->items().size();
        // With rows == 0 there is no cell to wait for, so the condition is true at once.
        ASSERT_TRUE(qttest::waitUntil([&] { return list_->cellForRow(0) || rows == 0; }));
    }
    // The application's window, shown on its first screen.
    std::unique_ptr<MainWindow> openWindow() {
        // Points the window at the test's own defaults file in a temporary folder. The controllers
        // are registered before the window is built, because the window's screens come from that
        // registration.
        UserDefaults::setStandard(defaults_);
        MainStoryboard::registerControllers();
        auto window = std::make_unique<MainWindow>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    // A click on the navigation's row; the screen it shows.
    static QWidget *visit(MainWindow &window, int row) {
        // Clicks the centre of the item's visual rectangle. The return value is the stack's
        // current widget, so a caller can check whether a later visit shows the same controller
        // object.
        QListWidget *navigation = window.navigation();
        QTest::mouseClick(navigation->viewport(), Qt::LeftButton, {},
                          navigation->visualItemRect(navigation->item(row)).center());
        return window.screens()->currentWidget();
    }
    // A refresh by the user, to its end.
    void refresh() {
        // The refresh must be under way right after beginRefreshing(); the wait then covers the
        // load, however long it takes.
        list_->beginRefreshing();
        EXPECT_TRUE(list_->isRefreshing());
        ASSERT_TRUE(qttest::waitUntil([&] { return !list_->isRefreshing(); }));
    }
    QString title(int row) const {
        // Returns "(no cell)" for a row without a visible cell, so a failed comparison names the
        // cause.
        RecordingsCell *cell = list_->cellForRow(row);
        return cell ? cell->titleLabel()->text() : QStringLiteral("(no cell)");
    }
    static QString hintFor(quint64 ms, quint64 bytes) {
        // The expected hint is built with the same formatting helpers and the three-space
        // separator, so the tests check which values feed the hint, not how they are formatted.
        return NLUtility::timeToHumanString(ms) + QStringLiteral("   ") +
               NLUtility::diskSizeToHumanString(bytes);
    }

    RemoteConfiguration configuration_;
    std::shared_ptr<FakeAlertPresenter> alerts_ = std::make_shared<FakeAlertPresenter>();
    std::unique_ptr<Controller> list_;
    // Declared before `defaults_`, because members are initialised in declaration order and
    // `defaults_` needs the directory's path.
    QTemporaryDir defaultsDir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(defaultsDir_.filePath(QStringLiteral("defaults.plist")));
    QString folder_;
    // Negative, so every dated file lies in the past. See age().
    int age_ = -1000;
};

TEST_F(RecordingsListTest, RowsWithAndWithoutBanners) {
    // Traced through the table: with N=2, five assets give B01B23B4, a banner row before each
    // group of two. Without N, a single banner row leads. With N=0 the groups have eight assets,
    // and with N=1 they have two. With no assets there are no rows even when banners are on. With
    // banners off, N is ignored.
    const struct {
        bool on;
        const char *perRow;
        int assets;
        const char *rows;
    } cases[] = {
        {false, nullptr, 3, "012"},    {false, "2", 0, ""},        {true, nullptr, 0, ""},
        {true, nullptr, 3, "B012"},    {true, "2", 5, "B01B23B4"}, {true, "3", 7, "B012B345B6"},
        {true, "0", 9, "B01234567B8"}, {true, "1", 3, "B01B2"},
    };
    for (const auto &c : cases) {
        // Names the case in any failure, since every case shares one expectation line.
        SCOPED_TRACE(testing::Message()
                     << c.on << " N=" << (c.perRow ? c.perRow : "-") << " " << c.assets);
        banners(c.on, c.perRow);
        const auto assets = fakeAssets(c.assets);
        EXPECT_EQ(layoutOf(Controller::rowsForAssets(assets), assets), QLatin1String(c.rows));
    }
}

TEST_F(RecordingsListTest, TheMarkerCountsByIdentityNotByText) {
    // The pad item is recognised by identity. A string with the same text and an asset whose id is
    // that text are both expected to be ordinary rows.
    const QString sameText = QStringLiteral("sPadItem");
    EXPECT_TRUE(Controller::isPadItem(Controller::sPadItem));
    EXPECT_FALSE(Controller::isPadItem(&sameText));
    EXPECT_FALSE(Controller::isPadItem(VAsset::assetWithId(QStringLiteral("sPadItem"))));
}

TEST_F(RecordingsListTest, AnEmptyFolderHasNoRowsAlsoWithBanners) {
    // N=2 with banners on, so the check also covers the case where no banner row may stand alone.
    banners(true, "2");
    open(0);
    // The second load must also give no rows, both in the controller's items and in the view's
    // model.
    refresh();
    EXPECT_EQ(list_->numberOfRowsInSection(0), 0);
    EXPECT_EQ(list_->tableView()->model()->rowCount(), 0);
}

TEST_F(RecordingsListTest, BannerRowsCanNeitherBeChosenNorDeleted) {
    banners(true, "2");
    for (const char *name : {"a.mov", "b.mov", "c.mov"}) {
        addFile(QLatin1String(name));
    }
    open(5);  // B c b B a: newest first
    EXPECT_EQ(list_->tableView()->model()->rowCount(), 5);
    // Rows 0 and 3 are the banner rows for N=2. Each must refuse editing, have no context menu,
    // carry its row as tag, and show a banner 16 pixels smaller than the cell in each dimension. A
    // selection opens no sheet, and a deletion leaves all five items.
    for (int row : {0, 3}) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(list_->canEditRowAtIndexPath(row));
        EXPECT_EQ(list_->contextMenuForRow(row, list_.get()), nullptr);
        RecordingsCell *cell = list_->cellForRow(row);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->tag(), row);
        QWidget *banner = cell->viewWithTag(RecordingsCell::kBannerTag);
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->size(), cell->size() - QSize(16, 16));
        list_->didSelectRowAtIndexPath(row);
        // Gives a sheet time to appear if the selection had opened one.
        QTest::qWait(20);
        EXPECT_EQ(visibleActionSheet(), nullptr);
        list_->commitEditingStyle(row);
        EXPECT_EQ(list_->items().size(), 5);
    }
    // A recording row, by contrast, is editable and has a one-action menu.
    EXPECT_TRUE(list_->canEditRowAtIndexPath(1));
    std::unique_ptr<QMenu> menu(list_->contextMenuForRow(1, list_.get()));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Delete"));
    EXPECT_EQ(title(1), QStringLiteral("c.mov"));
    EXPECT_EQ(title(4), QStringLiteral("a.mov"));
}

TEST_F(RecordingsListTest, AReusedCellKeepsItsBannerHiddenAndItsLabelsUnderIt) {
    // N=8 with one file gives the rows "B0": a banner row and one recording.
    banners(true, "8");
    addFile(QStringLiteral("one.mov"));
    open(2);
    RecordingsCell *bannerCell = list_->cellForRow(0);
    ASSERT_NE(bannerCell, nullptr);
    QWidget *banner = bannerCell->viewWithTag(RecordingsCell::kBannerTag);
    ASSERT_NE(banner, nullptr);

    // Back to the pool, then out again for the recording: the banner stays, hidden.
    list_->enqueueReusableCell(bannerCell);
    RecordingsCell *cell = list_->cellForRowAtIndexPath(1);
    ASSERT_EQ(cell, bannerCell);
    EXPECT_EQ(cell->tag(), 1);
    EXPECT_EQ(cell->viewWithTag(RecordingsCell::kBannerTag), banner);
    EXPECT_TRUE(banner->isHidden());
    // A non-empty hint shows that the reused cell was configured for the recording, not left as a
    // banner.
    EXPECT_FALSE(cell->hintLabel()->text().isEmpty());
    // Marks the title so the next step can show that configuring a banner row does not clear it.
    cell->titleLabel()->setText(QStringLiteral("left behind"));

    // And back to a banner row: the same banner shows over the labels left in the cell.
    list_->enqueueReusableCell(cell);
    ASSERT_EQ(list_->cellForRowAtIndexPath(0), cell);
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(cell->titleLabel()->text(), QStringLiteral("left behind"));
    list_->enqueueReusableCell(cell);
}

TEST_F(RecordingsListTest, LateResultsForAReusedCellAreDropped) {
    banners(false);
    addMovie(QStringLiteral("late.mov"), 1);
    addFile(QStringLiteral("middle.mov"));
    addMovie(QStringLiteral("now.mov"), 1);
    open(3);  // now, middle, late
    // Shown once, so that the next load finds metadata and thumbnails in the cache: the
    // thumbnail's answer then comes on the main queue right after the request.
    ASSERT_TRUE(qttest::waitUntil([&] {
        const auto late = list_->assetAtRow(2);
        return late->metadata() && !late->thumbnail().isNull();
    }));
    // Only the first row stays on screen.
    list_->resize(480, 120);
    ASSERT_TRUE(qttest::waitUntil([&] { return list_->cellForRow(2) == nullptr; }));
    refresh();
    // Read after the refresh. Only the row on screen had its thumbnail asked for, so `late`'s
    // thumbnail is still empty.
    const auto late = list_->assetAtRow(2);
    const auto now = list_->assetAtRow(0);
    ASSERT_TRUE(late && now);
    ASSERT_TRUE(qttest::waitUntil([&] { return !now->thumbnail().isNull(); }));
    ASSERT_TRUE(late->thumbnail().isNull());

    // A cell asks for "late", goes back to the pool before the answers and serves "now".
    RecordingsCell *cell = list_->cellForRowAtIndexPath(2);
    list_->enqueueReusableCell(cell);
    // `now` gets a new name and a plain blue 8x8 thumbnail, so any text or picture from `late`
    // would stand out in the cell.
    auto metadata = std::make_shared<VAssetMetadata>();
    metadata->setName(QStringLiteral("shown now"));
    now->setMetadata(metadata);
    QImage blue(8, 8, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    now->setThumbnail(blue);
    // The pool hands back the same cell for row 0, so the late answers for row 2 arrive at a cell
    // that now serves another row.
    ASSERT_EQ(list_->cellForRowAtIndexPath(0), cell);
    EXPECT_EQ(cell->tag(), 0);

    // Both answers for "late" arrive; a request made after them answers after their calls.
    ASSERT_TRUE(qttest::waitUntil([&] { return late->metadata() && !late->thumbnail().isNull(); }));
    // The probe's callback runs after the earlier callbacks for `late`. Once `probed` is true, the
    // stale answers have been delivered, and the cell must still show `now`'s name and its blue
    // centre.
    bool probed = false;
    late->parseThumbnailWithSize(QSizeF(240, 240), [&] { probed = true; });
    ASSERT_TRUE(qttest::waitUntil([&] { return probed; }));
    EXPECT_EQ(cell->titleLabel()->text(), QStringLiteral("shown now"));
    const QImage shown = cell->thumbnailView()->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::blue));
    list_->enqueueReusableCell(cell);
}

TEST_F(RecordingsListTest, DeletionNextToABannerRowKeepsTheBannerRow) {
    banners(true);
    const QString path = addFile(QStringLiteral("only.mov"));
    open(2);
    const auto asset = list_->assetAtRow(1);
    // Loads the extra information and waits for the metadata, so that the deletion has cached data
    // to drop.
    asset->loadExtraInfo();
    ASSERT_TRUE(qttest::waitUntil([&] { return asset->metadata() != nullptr; }));
    // The deletion removes the recording but keeps the banner row, one item in both the items and
    // the model. It clears the asset's cached data at once; the file goes away asynchronously,
    // hence the wait.
    list_->commitEditingStyle(1);
    ASSERT_EQ(list_->items().size(), 1);
    EXPECT_TRUE(Controller::isPadItem(list_->items()[0]));
    EXPECT_EQ(list_->tableView()->model()->rowCount(), 1);
    EXPECT_EQ(asset->metadata(), nullptr);
    EXPECT_EQ(asset->extraInfo(), nullptr);
    EXPECT_TRUE(qttest::waitUntil([&] { return !QFileInfo::exists(path); }));
    // The next load finds nothing: no lone banner row.
    refresh();
    EXPECT_TRUE(list_->items().isEmpty());
}

TEST_F(RecordingsListTest, CellsBelowADeletionMoveUpWithTheirOldTags) {
    banners(false);
    // Added oldest first, so the list reads a, b, c, newest first.
    for (const char *name : {"c.mov", "b.mov", "a.mov"}) {
        addFile(QLatin1String(name));
    }
    open(3);  // a, b, c
    RecordingsCell *second = list_->cellForRow(1);
    RecordingsCell *third = list_->cellForRow(2);
    ASSERT_TRUE(second && third);
    // Waits until the third cell has been configured, so its title can show later that the move
    // did not reconfigure it.
    ASSERT_TRUE(qttest::waitUntil([&] { return third->titleLabel()->text() == "c.mov"; }));
    // Deleting row 0 moves the cells up one place each, but their tags stay 1 and 2. The short
    // wait lets the move finish.
    list_->commitEditingStyle(0);
    QTest::qWait(20);
    EXPECT_EQ(list_->cellForRow(0), second);
    EXPECT_EQ(list_->cellForRow(1), third);
    EXPECT_EQ(second->tag(), 1);
    EXPECT_EQ(third->tag(), 2);
    EXPECT_EQ(third->titleLabel()->text(), QStringLiteral("c.mov"));
}

TEST_F(RecordingsListTest, TheDeleteKeyDeletesTheCurrentRecording) {
    banners(false);
    const QString path = addFile(QStringLiteral("gone.mov"));
    open(1);
    list_->tableView()->setFocus();
    list_->tableView()->setCurrentIndex(list_->tableView()->model()->index(0, 0));
    // The Delete key acts on the view's current index. The item goes at once, and the file is
    // removed later.
    QTest::keyClick(list_->tableView(), Qt::Key_Delete);
    EXPECT_TRUE(list_->items().isEmpty());
    EXPECT_TRUE(qttest::waitUntil([&] { return !QFileInfo::exists(path); }));
}

TEST_F(RecordingsListTest, TheKeyboardOpensTheSheetOfARecordingOnly) {
    banners(true);
    addFile(QStringLiteral("keyed.mov"));
    open(2);
    QListView *view = list_->tableView();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    // Row 0 is the banner row, so Return opens no sheet there. The wait gives a sheet time to
    // appear if one were opened.
    QTest::keyClick(view, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_EQ(visibleActionSheet(), nullptr);
    view->setCurrentIndex(view->model()->index(1, 0));
    // Return on the recording's row opens its sheet, which is then closed through Cancel.
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_NE(visibleActionSheet(), nullptr);
    EXPECT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Cancel")));
}

TEST_F(RecordingsListTest, ARefreshShowsNewRecordingsAndResultsAfterTheScreenHasGoneDoNothing) {
    banners(false);
    addMovie(QStringLiteral("first.mov"), 1);
    open(1);
    // Added after the list opened, and newer, so only the refresh can show it, and it shows at row
    // 0.
    addMovie(QStringLiteral("second.mov"), 1);
    refresh();
    ASSERT_EQ(list_->items().size(), 2);
    EXPECT_TRUE(qttest::waitUntil([&] { return title(0) == QStringLiteral("second.mov"); }));

    // A cell's request answered after the screen and its cells have gone.
    const auto pending = list_->assetAtRow(1);
    // Drops the cached thumbnail, so asking for row 1's cell sends a fresh request. The controller
    // is then destroyed before the answer comes.
    pending->clearHeavyData();
    list_->cellForRowAtIndexPath(1);
    list_.reset();
    ASSERT_TRUE(qttest::waitUntil([&] { return !pending->thumbnail().isNull(); }));
    // The probe's callback comes after the earlier request's, so by the time it runs the answer
    // meant for the destroyed cell has been delivered.
    bool probed = false;
    pending->parseThumbnailWithSize(QSizeF(240, 240), [&] { probed = true; });
    EXPECT_TRUE(qttest::waitUntil([&] { return probed; }));
}

TEST_F(RecordingsListTest, ACellWithoutMetadataShowsNoNameAndZeroTexts) {
    banners(false);
    open(0);
    // A stand-alone cell, not taken from the list, so only configCell writes to it.
    RecordingsCell cell;
    cell.titleLabel()->setText(QStringLiteral("earlier"));
    // With no metadata, the earlier title is replaced by an empty one and the hint shows 0 ms and
    // 0 bytes.
    list_->configCell(&cell, VAsset::assetWithId(QStringLiteral("file:///x.mov")));
    EXPECT_EQ(cell.titleLabel()->text(), QString());
    EXPECT_EQ(cell.hintLabel()->text(), hintFor(0, 0));

    auto asset = VAsset::assetWithId(QStringLiteral("file:///y.mov"));
    auto metadata = std::make_shared<VAssetMetadata>();
    const struct {
        double seconds;
        quint64 ms;
    } durations[] = {{61.9999, 61999}, {-3, 0}, {std::nan(""), 0}, {1e30, ~0ULL}};
    for (const auto &d : durations) {
        metadata->setDuration(d.seconds);
        metadata->setSize(1536);
        // The same metadata object is set again after each change, so configCell reads the new
        // duration.
        asset->setMetadata(metadata);
        list_->configCell(&cell, asset);
        EXPECT_EQ(cell.hintLabel()->text(), hintFor(d.ms, 1536)) << d.seconds;
    }
}

TEST_F(RecordingsListTest, SaveCompletionShowsItsTextAndTheUploadHintOnlyAfterAnUpload) {
    const ErrorPtr failed = Error::make("test", 1);
    const struct {
        ErrorPtr error;
        const void *context;
        ProgressOverlay::State state;
        const char *status;
        bool hint;
    } cases[] = {
        {nullptr, nullptr, ProgressOverlay::State::Success, "Saved successfully!", false},
        {nullptr, Controller::sUploadContext, ProgressOverlay::State::Success,
         "Saved successfully!", true},
        {failed, nullptr, ProgressOverlay::State::Error, "Failed!", false},
        {failed, Controller::sUploadContext, ProgressOverlay::State::Error, "Failed!", false},
    };
    // A shown window serves as the overlay's container, since this test opens no list.
    QWidget window;
    window.resize(300, 300);
    window.show();
    ProgressOverlay::setContainer(&window);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Cleared for each case, so the alert count belongs to that case alone.
        alerts_->shown.clear();
        // Success shows the success text. An alert appears only for a success with the upload
        // context; a failure shows the failure text and no alert, whatever its context.
        Controller::videoDidFinishSavingWithError(QString(), c.error, c.context);
        EXPECT_EQ(ProgressOverlay::state(), c.state);
        EXPECT_EQ(ProgressOverlay::status(), QLatin1String(c.status));
        EXPECT_EQ(ProgressOverlay::maskType(), ProgressOverlay::MaskType::Clear);
        ASSERT_EQ(alerts_->shown.size(), c.hint ? 1U : 0U);
        if (c.hint) {
            // Checks the alert's exact title, message and single OK button.
            const auto alert = alerts_->last();
            EXPECT_EQ(alert->title, QStringLiteral("Video Saved in Camera Roll"));
            EXPECT_EQ(alert->message,
                      QStringLiteral("Photos app supports uploading video to YouTube. Please "
                                     "redirect to Photos app and upload your video from Camera "
                                     "Roll."));
            EXPECT_EQ(alert->cancelButtonTitle, QStringLiteral("OK"));
            EXPECT_TRUE(alert->otherButtonTitles.isEmpty());
        }
    }
    ProgressOverlay::dismiss();
    ProgressOverlay::setContainer(nullptr);
}

// Real movies through the list: their thumbnails, durations and sizes, the sheet's saves into
// the Videos folder (never over a file there) and a deletion. The list's picture is kept.
TEST_F(RecordingsListTest, RecordedMoviesEndToEnd) {
    // N=2 with two movies gives the rows B, Second, First.
    banners(true, "2");
    const QString first = addMovie(QStringLiteral("First take.mov"), 2);
    const QString second = addMovie(QStringLiteral("Second take.mov"), 3);
    open(3);  // B, Second, First
    const struct {
        int row;
        const QString &path;
        quint64 ms;
    } rows[] = {{1, second, 3000}, {2, first, 2000}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        RecordingsCell *cell = list_->cellForRow(r.row);
        ASSERT_NE(cell, nullptr);
        // Waits for both the thumbnail and the title, because they arrive separately.
        ASSERT_TRUE(qttest::waitUntil([&] {
            return !cell->thumbnailView()->pixmap().isNull() &&
                   !cell->titleLabel()->text().isEmpty();
        }));
        EXPECT_EQ(cell->titleLabel()->text(), QFileInfo(r.path).fileName());
        EXPECT_EQ(cell->hintLabel()->text(), hintFor(r.ms, QFileInfo(r.path).size()));
        // The movie's 96 x 64 picture, fitted: its pattern, not a plain fill.
        const QImage thumbnail = cell->thumbnailView()->pixmap().toImage();
        // 96 x 64 scaled by 1.25 gives 120 x 80; the ratio 3:2 is unchanged.
        EXPECT_EQ(thumbnail.size(), QSize(120, 80));
        // Counts the distinct colours along the middle row of pixels. More than 20 means a pattern
        // was drawn, not a plain fill.
        QSet<QRgb> colours;
        for (int x = 0; x < thumbnail.width(); ++x) {
            colours.insert(thumbnail.pixel(x, thumbnail.height() / 2));
        }
        EXPECT_GT(colours.size(), 20);
    }
    // The directory comes from the build as a macro and is created if it is missing.
    const QString shots = QStringLiteral(PIVORA_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(list_->grab().save(shots + QStringLiteral("/recordings-list.png")));

    // "Play" opens the player on the file; "Share" the share sheet of the file.
    list_->didSelectRowAtIndexPath(1);
    ASSERT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Play")));
    MoviePlayerViewController *player = nullptr;
    // Searches the top-level widgets for the player, because the sheet's action opens it as a
    // window of its own.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<MoviePlayerViewController *>(widget)) {
            player = found;
        }
    }
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->contentURL(), QUrl::fromLocalFile(second));
    // The guarded pointer becomes null only when the player object is deleted, so the wait expects
    // closing to delete it.
    QPointer<MoviePlayerViewController> closed(player);
    player->close();
    EXPECT_TRUE(qttest::waitUntil([&] { return closed.isNull(); }));
    list_->didSelectRowAtIndexPath(1);
    ASSERT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Share")));
    auto *share = list_->findChild<ActivitySheet *>();
    ASSERT_NE(share, nullptr);
    // Expected as the file's fully encoded URL, so the space in "Second take.mov" appears as %20.
    EXPECT_EQ(share->sharedText(), QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded));
    share->reject();

    // "Save To Camera Roll" twice: two copies, the second under a number; no hint.
    const QString videos = VideosFolderPhotoLibrary::folder();
    // The first save keeps the name; the second finds it taken and gets " 2" before the extension.
    // No existing file in the Videos folder is overwritten.
    for (const char *name : {"Second take.mov", "Second take 2.mov"}) {
        list_->didSelectRowAtIndexPath(1);
        ActionSheet *sheet = visibleActionSheet();
        ASSERT_NE(sheet, nullptr);
        QStringList titles;
        // The sheet has five buttons, checked by title and order.
        for (qint64 i = 0; i < sheet->numberOfButtons(); ++i) {
            titles << sheet->buttonTitleAtIndex(i);
        }
        EXPECT_EQ(titles, QStringList({"Play", "Share", "Save To Camera Roll", "Upload To YouTube",
                                       "Cancel"}));
        ASSERT_TRUE(sheetdriver::choose(sheet, QStringLiteral("Save To Camera Roll")));
        const QString copy = QDir(videos).filePath(QLatin1String(name));
        ASSERT_TRUE(qttest::waitUntil([&] { return QFileInfo::exists(copy); })) << name;
        ASSERT_TRUE(qttest::waitUntil(
            [&] { return ProgressOverlay::state() == ProgressOverlay::State::Success; }));
        EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("Saved successfully!"));
        // The copy must match the recording byte for byte.
        QFile a(second), b(copy);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
        EXPECT_TRUE(alerts_->shown.empty());
    }

    // "Upload To YouTube": a third copy, then the hint.
    list_->didSelectRowAtIndexPath(2);
    ASSERT_NE(visibleActionSheet(), nullptr);
    ASSERT_TRUE(sheetdriver::choose(visibleActionSheet(), QStringLiteral("Upload To YouTube")));
    ASSERT_TRUE(qttest::waitUntil([&] { return !alerts_->shown.empty(); }));
    EXPECT_TRUE(QFileInfo::exists(QDir(videos).filePath(QStringLiteral("First take.mov"))));

    // The context menu's "Delete" removes the file and its row.
    std::unique_ptr<QMenu> menu(list_->contextMenuForRow(2, list_.get()));
    ASSERT_NE(menu, nullptr);
    // The menu's only action is Delete, as checked for row 1 in the banner test.
    menu->actions()[0]->trigger();
    // Three rows become two, the banner row and "Second take". Only the chosen file is removed.
    EXPECT_EQ(list_->items().size(), 2);
    EXPECT_TRUE(qttest::waitUntil([&] { return !QFileInfo::exists(first); }));
    EXPECT_TRUE(QFileInfo::exists(second));
}

// A recording written while the window is open, then the first visit to the list on a loaded
// machine: the list shows it once its slow scan ends, without a refresh, whether it is still on
// screen then or visited again. Later visits keep those rows until a refresh.
TEST_F(RecordingsListTest, TheFirstVisitListsWhatWasRecordedOnceItsSlowScanEnds) {
    banners(false);
    // The same steps run twice: once staying on the list during the scan, and once leaving it
    // before the scan can run.
    for (const bool leaveDuringScan : {false, true}) {
        SCOPED_TRACE(leaveDuringScan ? "left during the scan" : "stayed");
        // A fresh, empty recordings folder for each pass.
        QDir(folder_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder_));
        // A new window for each pass; it is destroyed when the pass ends.
        const auto window = openWindow();
        Controller *list = nullptr;
        {
            GlobalQueueHold busy;
            ASSERT_TRUE(busy.hold());
            // The window's own work has ended and its results have arrived.
            ASSERT_TRUE(runMainQueue());
            // Written only after the window's own loading has ended, so only a scan started later
            // can find these files.
            addFile(QStringLiteral("take 1.mov"));
            addFile(QStringLiteral("take 2.mov"));
            // Navigation row 1 shows the recordings list.
            list = qobject_cast<Controller *>(visit(*window, 1));
            ASSERT_NE(list, nullptr);
            if (leaveDuringScan) {
                visit(*window, 0);
            }
            // The scan waits for a thread.
            ASSERT_TRUE(runMainQueue());
            // With every global thread held, the scan cannot have run yet, so no rows exist.
            EXPECT_TRUE(list->items().isEmpty());
        }
        // Leaving the block releases the threads, and the scan that was queued runs. The list must
        // take its two rows with no refresh.
        ASSERT_TRUE(qttest::waitUntil([&] { return list->items().size() == 2; }))
            << list->items().size();
        if (leaveDuringScan) {
            visit(*window, 1);
        }
        // Newest first: "take 2.mov" is at row 0. Each cell must also be visible, not only
        // configured.
        for (const auto &[row, name] : {std::pair(0, "take 2.mov"), std::pair(1, "take 1.mov")}) {
            EXPECT_TRUE(qttest::waitUntil([&] {
                RecordingsCell *cell = list->cellForRow(row);
                return cell && cell->isVisible() && cell->titleLabel()->text() == name;
            })) << name;
        }

        // Leaves to another screen, adds a file, and returns. The same controller object must come
        // back.
        visit(*window, 2);
        addFile(QStringLiteral("take 3.mov"));
        ASSERT_EQ(visit(*window, 1), list);
        {
            // What this visit queued has ended and arrived: it read nothing.
            GlobalQueueHold busy;
            ASSERT_TRUE(busy.hold());
            ASSERT_TRUE(runMainQueue());
            // The return visit has read nothing, so the new file is not yet a row.
            EXPECT_EQ(list->items().size(), 2);
        }
        // A click on the refresh control loads the folder again and brings the third row.
        QTest::mouseClick(list->refreshControl(), Qt::LeftButton);
        EXPECT_TRUE(
            qttest::waitUntil([&] { return !list->isRefreshing() && list->items().size() == 3; }));
    }
}

}  // namespace
