#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <variant>
#include <vector>

#include "media/VAssetBrowser.h"
#include "platform/foundation/Error.h"

class QListView;
class QMenu;
class QToolButton;
class RecordingsCell;
class VAsset;

// The recordings list: every media file of the recordings folder, newest first, read when the
// screen is first shown and again on each refresh, with banner-ad rows mixed in when the remote
// configuration switches them on. A click on a recording opens the sheet "Play", "Share",
// "Save To Camera Roll", "Upload To YouTube", "Cancel" (Return opens it for the current row);
// the Delete key or the context menu's "Delete" removes it.
//
// The rows are items(); the list view shows them through a model that reads items(), and
// each visible row is a RecordingsCell (a persistent editor of the view) taken from a pool of
// reused cells. Main thread only; the media library's results arrive on the main queue, and a
// result that arrives after the screen has gone does nothing.
//
// Object names, for tests: "recordings-list", "refresh-button".
class RecordingsViewController : public QWidget {
    Q_OBJECT

public:
    // An element of items(): a recording's asset, or the banner-ad marker. A row is a banner-ad
    // row exactly when its element is the pointer sPadItem (by identity, never by text).
    using Item = std::variant<std::shared_ptr<VAsset>, const QString *>;
    static const QString *const sPadItem;
    // The context of the save that "Upload To YouTube" starts; its value is its own address.
    static const void *const sUploadContext;
    // The size the thumbnails are made for.
    static constexpr double kThumbnailSize = 240;

    explicit RecordingsViewController(QWidget *parent = nullptr);
    ~RecordingsViewController() override;

    const QList<Item> &items() const { return items_; }
    QListView *tableView() const { return tableView_; }
    QToolButton *refreshControl() const { return refreshControl_; }
    // True from a refresh the user asked for until its browse has ended.
    bool isRefreshing() const { return refreshing_; }

    static bool isPadItem(const Item &item);
    // The rows for the browser's assets: the assets in order, with banners on a marker before
    // assets 0, N, 2N... (N read again for each asset).
    static QList<Item> rowsForAssets(const VAssetBrowser::AssetList &assets);

    // The user's refresh: starts the control's spinner, then refreshAction().
    void beginRefreshing();
    void endRefreshing();

    // Starts one browse of the recordings folder (the sender is not read).
    void refreshAction(QObject *sender);
    int numberOfRowsInSection(int section) const;
    // A configured cell for the row.
    RecordingsCell *cellForRowAtIndexPath(int row);
    // Opens the action sheet of a recording; nothing for a banner-ad row.
    void didSelectRowAtIndexPath(int row);
    bool canEditRowAtIndexPath(int row) const;
    // Deletes the recording of the row; nothing for a banner-ad row.
    void commitEditingStyle(int row);
    // The photo-library saves' completion: the overlay's success or error state, and for a
    // successful save with sUploadContext the upload hint.
    static void videoDidFinishSavingWithError(const QString &path, const ErrorPtr &error,
                                              const void *contextInfo);
    // Fills the labels from the asset's metadata (empty title, zero texts without one).
    void configCell(RecordingsCell *cell, const std::shared_ptr<VAsset> &asset);

    // A cell from the pool (or a new one) sized for the row, its tag not yet set.
    RecordingsCell *dequeueReusableCellWithIdentifier(const QString &identifier, int row);
    // Puts a cell that left the screen back into the pool.
    void enqueueReusableCell(RecordingsCell *cell);
    // The cell that shows the row now; null when it is not on screen.
    RecordingsCell *cellForRow(int row) const;
    // The context menu of the row: "Delete" for a recording; null for a banner-ad row or no row.
    QMenu *contextMenuForRow(int row, QWidget *parent);
    // The row's asset; null for a banner-ad row or no row.
    std::shared_ptr<VAsset> assetAtRow(int row) const;
    // The row of the asset in items() (by identity); -1 when it is not there.
    int indexOfAsset(const std::shared_ptr<VAsset> &asset) const;
    // Opens cells for the rows on screen and returns the others to the pool.
    void updateVisibleCells();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Model;
    class CellDelegate;

    void viewDidLoad();
    void reloadData(QList<Item> rows);
    void deleteCurrentRow();
    void showContextMenu(const QPoint &position);
    void showActionSheet(int row);

    QList<Item> items_;
    QListView *tableView_;
    Model *model_;
    CellDelegate *delegate_;
    QToolButton *refreshControl_;
    bool refreshing_ = false;
    bool loaded_ = false;
    std::vector<RecordingsCell *> reusePool_;
};
