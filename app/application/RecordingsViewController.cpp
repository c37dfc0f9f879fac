/*
 * Shows the recordings folder as a list whose rows are either assets or banner-ad pads, and offers
 * play, share, save and delete on them. refreshAction reads the folder asynchronously, and
 * reloadData swaps items_ under a model reset. Model exposes items_ to the QListView, and
 * CellDelegate turns each visible row into a persistent editor taken from a reuse pool of
 * RecordingsCell widgets. updateVisibleCells opens editors for rows in view and closes the others.
 * Each cell's tag records its row, so late metadata and thumbnail callbacks can tell whether the
 * cell still shows their asset.
 */
#include "app/application/RecordingsViewController.h"

#include <QAbstractListModel>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "app/AllAppTweak.h"
#include "app/application/RecordingsCell.h"
#include "media/VAsset.h"
#include "media/VAssetBrowseriTunesSharing.h"
#include "media/VAssetDataMgr.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/library/SavedPhotosAlbum.h"
#include "platform/qt/widgets/ActivitySheet.h"
#include "platform/qt/widgets/Alert.h"
#include "platform/qt/widgets/BannerAdView.h"
#include "platform/qt/widgets/MoviePlayerViewController.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "utility/NLUtility.h"
#include "utility/RSActionSheet.h"

namespace {

// The pad marker is recognised by address, not by text: isPadItem compares the stored pointer with
// sPadItem, which points at this string.
const QString kPadItem = QStringLiteral("sPadItem");
constexpr auto kMask = ProgressOverlay::MaskType::Clear;

// Seconds to whole milliseconds, truncated toward zero; 0 for a negative or unreadable
// duration, the largest value for one beyond it.
quint64 millisecondsOf(double seconds) {
    const double ms = seconds * 1000;
    // !(ms > 0) also catches NaN, which fails every comparison, as well as zero and negative
    // durations.
    if (!(ms > 0)) {
        return 0;
    }
    // 2^64 − 1 rounds up to 2^64 as a double, so any value at or above it would overflow the cast;
    // for example, 1e20 ms gives the maximum.
    if (ms >= 18446744073709551615.0) {
        return std::numeric_limits<quint64>::max();
    }
    return static_cast<quint64>(ms);
}

void setImage(QLabel *view, const QImage &image) {
    if (image.isNull()) {
        view->clear();
        return;
    }
    // The image is scaled to the label's current size with its aspect kept. A 1920×1080 frame in a
    // 120×120 label becomes 120×67.
    view->setPixmap(QPixmap::fromImage(image).scaled(view->size(), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
}

// The address every action of a recording uses: its metadata's, or, before the metadata has
// arrived, the file the asset names.
QUrl recordingUrl(const std::shared_ptr<VAsset> &asset) {
    if (const auto metadata = asset->metadata(); metadata && metadata->url()) {
        return *metadata->url();
    }
    return QUrl(asset->id());
}

}  // namespace

const QString *const RecordingsViewController::sPadItem = &kPadItem;
// sUploadContext points at itself, which gives a unique non-null address that save callbacks
// compare against to tell an upload save from a plain one.
const void *const RecordingsViewController::sUploadContext =
    &RecordingsViewController::sUploadContext;

// The rows of the list: items() as the view sees them.
class RecordingsViewController::Model final : public QAbstractListModel {
public:
    explicit Model(RecordingsViewController *controller)
        : QAbstractListModel(controller), controller_(controller) {}

    int rowCount(const QModelIndex &parent) const override {
        // The list is flat, so a valid parent has no rows.
        return parent.isValid() ? 0 : controller_->numberOfRowsInSection(0);
    }
    QVariant data(const QModelIndex &index, int role) const override {
        // Only accessible text is served; display and decoration roles stay empty because the
        // cells draw the rows.
        if (role != Qt::AccessibleTextRole) {
            return {};
        }
        const auto asset = controller_->assetAtRow(index.row());
        if (!asset) {
            // A row without an asset is a pad (or out of range), announced as a banner.
            return QStringLiteral("Banner");
        }
        const auto metadata = asset->metadata();
        return metadata ? metadata->name().value_or(QString()) : QString();
    }

    using QAbstractListModel::beginRemoveRows;
    using QAbstractListModel::beginResetModel;
    using QAbstractListModel::endRemoveRows;
    using QAbstractListModel::endResetModel;

private:
    RecordingsViewController *controller_;
};

// Gives each row on screen a cell of the controller's pool, as the row's persistent editor,
// and takes it back when the view lets go of it.
class RecordingsViewController::CellDelegate final : public QStyledItemDelegate {
public:
    explicit CellDelegate(RecordingsViewController *controller)
        : QStyledItemDelegate(controller), controller_(controller) {}

    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override {
        // The editor is a pooled cell sized to the row, not a new widget for each call.
        return controller_->cellForRowAtIndexPath(index.row());
    }
    void destroyEditor(QWidget *editor, const QModelIndex &) const override {
        // The cell is hidden and pooled instead of deleted, so the next visible row can reuse it.
        controller_->enqueueReusableCell(static_cast<RecordingsCell *>(editor));
    }
    void setEditorData(QWidget *, const QModelIndex &) const override {}
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
    // Every row is kRowHeight tall, which matches setUniformItemSizes on the view.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        return {option.rect.width(), RecordingsCell::kRowHeight};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &) const override {
        // The cell draws the row; the view draws only the selection under it.
        QStyleOptionViewItem panel(option);
        const QWidget *widget = option.widget;
        // Only the item panel is drawn, which gives the selection or hover background; text and
        // icon are left to the cell on top.
        QStyle *style = widget ? widget->style() : nullptr;
        if (style) {
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
        }
    }

private:
    RecordingsViewController *controller_;
};

RecordingsViewController::RecordingsViewController(QWidget *parent)
    : QWidget(parent),
      tableView_(new QListView(this)),
      model_(new Model(this)),
      delegate_(new CellDelegate(this)),
      refreshControl_(new QToolButton(this)) {
    setObjectName(QStringLiteral("recordings-screen"));
    tableView_->setObjectName(QStringLiteral("recordings-list"));
    tableView_->setUniformItemSizes(true);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // With no edit triggers, editors open only through updateVisibleCells, never from a user's
    // click or key.
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView_->setItemDelegate(delegate_);
    tableView_->setModel(model_);

    refreshControl_->setObjectName(QStringLiteral("refresh-button"));
    refreshControl_->setText(QStringLiteral("Refresh"));
    refreshControl_->setToolTip(QStringLiteral("Read the recordings folder again (F5)"));
    refreshControl_->setShortcut(QKeySequence::Refresh);

    auto *title = new QLabel(QStringLiteral("Recordings"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch();
    top->addWidget(refreshControl_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tableView_, 1);

    auto *deleteAction = new QAction(QStringLiteral("Delete"), tableView_);
    deleteAction->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // These shortcuts fire only while focus is inside the list.
    deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tableView_->addAction(deleteAction);
    connect(deleteAction, &QAction::triggered, this, [this] { deleteCurrentRow(); });
    // The keyboard's way to the sheet of the current row.
    auto *openAction = new QAction(QStringLiteral("Open"), tableView_);
    openAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    openAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tableView_->addAction(openAction);
    connect(openAction, &QAction::triggered, this, [this] {
        if (tableView_->currentIndex().isValid()) {
            didSelectRowAtIndexPath(tableView_->currentIndex().row());
        }
    });
    connect(tableView_, &QListView::clicked, this,
            [this](const QModelIndex &index) { didSelectRowAtIndexPath(index.row()); });
    connect(tableView_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { showContextMenu(position); });
    // Scrolling changes which rows are in view, so editors are opened and closed on each scroll
    // step.
    connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateVisibleCells(); });
    connect(refreshControl_, &QToolButton::clicked, this, [this] { beginRefreshing(); });
}

RecordingsViewController::~RecordingsViewController() {
    // The view lets go of its cells while it goes; the pool is gone by then.
    tableView_->setModel(nullptr);
}

void RecordingsViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Read on the first visit, not when the screen is made: the window makes its screens at
    // start-up, before anything is recorded.
    if (!loaded_) {
        // The flag is set before loading, so later show events never read the folder again; only
        // the refresh button does.
        loaded_ = true;
        viewDidLoad();
    }
}

void RecordingsViewController::viewDidLoad() {
    items_.clear();
    refreshAction(refreshControl_);
}

bool RecordingsViewController::isPadItem(const Item &item) {
    const auto *marker = std::get_if<const QString *>(&item);
    return marker && *marker == sPadItem;
}

QList<RecordingsViewController::Item> RecordingsViewController::rowsForAssets(
    const VAssetBrowser::AssetList &assets) {
    QList<Item> rows;
    // Without banner ads, each asset becomes one row.
    if (!AllAppTweak::enableBannerAds()) {
        for (const auto &asset : assets) {
            rows.append(asset);
        }
        return rows;
    }
    for (qsizetype i = 0; i < assets.size(); ++i) {
        // n is read again for each asset; a pad goes before every asset whose index is a multiple
        // of n. For example, n = 5 with 12 assets puts pads before assets 0, 5 and 10, giving 15
        // rows. n = 0 adds no pads.
        const int32_t n = AllAppTweak::getNumRowsContainOneBannersAd();
        if (n != 0 && static_cast<int32_t>(i) % n == 0) {
            rows.append(sPadItem);
        }
        rows.append(assets[i]);
    }
    return rows;
}

void RecordingsViewController::beginRefreshing() {
    // While a refresh is running, further requests are dropped; endRefreshing enables the button
    // again.
    if (refreshing_) {
        return;
    }
    refreshing_ = true;
    refreshControl_->setEnabled(false);
    refreshAction(refreshControl_);
}

void RecordingsViewController::endRefreshing() {
    refreshing_ = false;
    refreshControl_->setEnabled(true);
}

void RecordingsViewController::refreshAction(QObject *) {
    // The folder is read asynchronously; the QPointer stops callbacks from touching a screen that
    // has been destroyed in the meantime.
    QPointer<RecordingsViewController> self(this);
    VAssetBrowseriTunesSharing::browseWithUserInfo(
        {{VBrowsePathKey, AllAppTweak::recordingsDir()}},
        [self](const VAssetBrowser::AssetList &assets) {
            if (!self) {
                return;
            }
            self->reloadData(rowsForAssets(assets));
            self->endRefreshing();
        },
        nullptr,
        [self](const ErrorPtr &) {
            if (self) {
                self->endRefreshing();
            }
        });
}

void RecordingsViewController::reloadData(QList<Item> rows) {
    model_->beginResetModel();
    items_ = std::move(rows);
    model_->endResetModel();
    // After the reset, the rows now in view get their cells again.
    updateVisibleCells();
}

int RecordingsViewController::numberOfRowsInSection(int) const {
    return static_cast<int>(items_.size());
}

std::shared_ptr<VAsset> RecordingsViewController::assetAtRow(int row) const {
    // Out-of-range rows and pad rows both yield null.
    if (row < 0 || row >= items_.size()) {
        return nullptr;
    }
    const auto *asset = std::get_if<std::shared_ptr<VAsset>>(&items_[row]);
    return asset ? *asset : nullptr;
}

int RecordingsViewController::indexOfAsset(const std::shared_ptr<VAsset> &asset) const {
    // This is a linear search by pointer identity. It returns -1 once the asset has left the list,
    // which makes a late callback's tag comparison fail.
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const auto *element = std::get_if<std::shared_ptr<VAsset>>(&items_[i]);
        if (element && *element == asset) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

RecordingsCell *RecordingsViewController::dequeueReusableCellWithIdentifier(const QString &,
                                                                            int row) {
    RecordingsCell *cell = nullptr;
    // Reuse is last-in, first-out. A reused cell keeps its old texts, thumbnail and banner until
    // cellForRowAtIndexPath configures it.
    if (!reusePool_.empty()) {
        cell = reusePool_.back();
        reusePool_.pop_back();
    } else {
        cell = new RecordingsCell(tableView_->viewport());
    }
    // visualRect is invalid for a row that is not yet laid out; such a cell gets the viewport's
    // width and the fixed row height.
    const QRect frame = tableView_->visualRect(model_->index(row));
    if (frame.isValid()) {
        cell->setGeometry(frame);
    } else {
        cell->resize(tableView_->viewport()->width(), RecordingsCell::kRowHeight);
    }
    return cell;
}

void RecordingsViewController::enqueueReusableCell(RecordingsCell *cell) {
    if (!cell) {
        return;
    }
    // The cell is hidden rather than deleted and stays a child of the viewport.
    cell->hide();
    reusePool_.push_back(cell);
}

RecordingsCell *RecordingsViewController::cellForRow(int row) const {
    const QModelIndex index = model_->index(row);
    if (!index.isValid()) {
        return nullptr;
    }
    // indexWidget gives the row's open persistent editor, and null for a row that has none.
    return qobject_cast<RecordingsCell *>(tableView_->indexWidget(index));
}

RecordingsCell *RecordingsViewController::cellForRowAtIndexPath(int row) {
    RecordingsCell *cell =
        dequeueReusableCellWithIdentifier(QLatin1String(RecordingsCell::kReuseIdentifier), row);
    // The tag is set first, even for an out-of-range row, so any earlier callback aimed at this
    // cell now sees a different row.
    cell->setTag(row);
    if (row < 0 || row >= items_.size()) {
        return cell;
    }

    if (isPadItem(items_[row])) {
        // A reused cell may already carry its banner; a banner is made at most once per cell and
        // kept afterwards.
        QWidget *banner = cell->viewWithTag(RecordingsCell::kBannerTag);
        if (!banner) {
            const QRect bounds = cell->rect();
            const AppConfiguration configuration = AppConfiguration::load();
            auto *ad = new BannerAdView(
                BannerAdView::adSizeFromCGSize(bounds.width() - 16, bounds.height() - 16), cell);
            RecordingsCell::setViewTag(ad, RecordingsCell::kBannerTag);
            ad->setAdUnitID(configuration.bannerAdUnitId);
            ad->setRootViewController(this);
            ad->setAutoFillBackground(true);
            const QPoint centre(static_cast<int>(cell->width() * 0.5),
                                static_cast<int>(cell->height() * 0.5));
            // This centres whatever size the ad took. For example, a 300×50 ad in a 600×136 cell
            // lands at (150, 43).
            ad->move(centre - QPoint(ad->width() / 2, ad->height() / 2));
            ad->loadRequest({configuration.testDeviceId});
            banner = ad;
        }
        // raise() keeps the banner above the labels it covers.
        banner->raise();
        banner->show();
        return cell;
    }

    const auto asset = assetAtRow(row);
    if (!asset) {
        return cell;
    }
    // A banner left over from earlier pad use is hidden when the cell shows a recording.
    if (QWidget *banner = cell->viewWithTag(RecordingsCell::kBannerTag)) {
        banner->hide();
    }
    if (!asset->extraInfo()) {
        asset->loadExtraInfo();
    }
    // The cell is filled with the metadata available now. Missing metadata shows an empty title
    // with a zero duration and size until parsing completes.
    configCell(cell, asset);

    QPointer<RecordingsViewController> self(this);
    QPointer<RecordingsCell> heldCell(cell);
    if (!asset->metadata()) {
        asset->parseMetadataComplete([self, heldCell, asset] {
            // By the time parsing ends, the cell may have been reused; it is updated only if its
            // tag still equals the asset's current row. After a deletion shifts the rows, the tag
            // and the row no longer match, and the update is skipped.
            if (self && heldCell && heldCell->tag() == self->indexOfAsset(asset)) {
                self->configCell(heldCell, asset);
            }
        });
    }
    setImage(cell->thumbnailView(), asset->thumbnail());
    if (asset->thumbnail().isNull()) {
        // The request is only started when no thumbnail exists; its result is applied under the
        // same tag check as the metadata.
        asset->parseThumbnailWithSize(
            QSizeF(kThumbnailSize, kThumbnailSize), [self, heldCell, asset] {
                if (self && heldCell && heldCell->tag() == self->indexOfAsset(asset)) {
                    setImage(heldCell->thumbnailView(), asset->thumbnail());
                }
            });
    }
    return cell;
}

void RecordingsViewController::configCell(RecordingsCell *cell,
                                          const std::shared_ptr<VAsset> &asset) {
    if (!cell || !asset) {
        return;
    }
    const auto metadata = asset->metadata();
    cell->titleLabel()->setText(metadata ? metadata->name().value_or(QString()) : QString());
    const QString duration =
        NLUtility::timeToHumanString(metadata ? millisecondsOf(metadata->duration()) : 0);
    const QString size = NLUtility::diskSizeToHumanString(metadata ? metadata->size() : 0);
    // Three spaces separate the duration from the size on the hint line.
    cell->hintLabel()->setText(QStringLiteral("%1   %2").arg(duration, size));
}

void RecordingsViewController::updateVisibleCells() {
    const int count = numberOfRowsInSection(0);
    QWidget *viewport = tableView_->viewport();
    int first = count;
    int last = -1;
    // With no rows or a zero-height viewport, first is count and last is -1, so every open editor
    // closes.
    if (count > 0 && viewport->height() > 0) {
        const QModelIndex top = tableView_->indexAt(QPoint(1, 0));
        const QModelIndex bottom = tableView_->indexAt(QPoint(1, viewport->height() - 1));
        // The probes sit at x = 1 on the viewport's top and bottom pixel rows. A probe below the
        // last row is invalid, and the range then runs to the last row.
        first = top.isValid() ? top.row() : 0;
        last = bottom.isValid() ? bottom.row() : count - 1;
    }
    // Every row is visited, so the cost grows with the length of the list, not with the rows in
    // view.
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model_->index(row);
        const bool open = tableView_->isPersistentEditorOpen(index);
        const bool wanted = row >= first && row <= last;
        if (open && !wanted) {
            tableView_->closePersistentEditor(index);
        } else if (!open && wanted) {
            tableView_->openPersistentEditor(index);
        }
    }
}

void RecordingsViewController::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The view lays its rows out first.
    QMetaObject::invokeMethod(
        this, [this] { updateVisibleCells(); }, Qt::QueuedConnection);
}

void RecordingsViewController::didSelectRowAtIndexPath(int row) {
    // Pad rows and out-of-range rows ignore selection.
    if (row < 0 || row >= items_.size() || isPadItem(items_[row])) {
        return;
    }
    showActionSheet(row);
}

void RecordingsViewController::showActionSheet(int row) {
    const auto asset = assetAtRow(row);
    if (!asset) {
        return;
    }
    const QUrl url = recordingUrl(asset);
    // The row's frame anchors both the action sheet and, on the pad idiom, the share popover.
    const QRect cellFrame = tableView_->visualRect(model_->index(row));
    QPointer<RecordingsViewController> self(this);

    auto save = [self, url](const void *context) {
        if (!self) {
            return;
        }
        // The overlay appears before the save starts; the completion replaces it with a success or
        // failure status.
        ProgressOverlay::show(kMask);
        SavedPhotosAlbum::saveVideoAtPath(url.toLocalFile(),
                                          [context](const QString &saved, ErrorPtr error) {
                                              // videoDidFinishSavingWithError is a static member,
                                              // so it reports the result even if the screen has
                                              // been destroyed meanwhile.
                                              videoDidFinishSavingWithError(saved, error, context);
                                          });
    };

    auto sheet = RSActionSheet::initWithTitle(QString());
    sheet->setButtonHandlerType(RSActionSheetHandlerTypeDidDismiss);
    sheet->addButtonWithTitle(QStringLiteral("Play"), [self, url] {
        if (self) {
            MoviePlayerViewController::presentMoviePlayerViewControllerAnimated(url, self);
        }
    });
    sheet->addButtonWithTitle(QStringLiteral("Share"), [self, url, cellFrame] {
        if (!self) {
            return;
        }
        auto *share = new ActivitySheet(QString(), url, self);
        if (Device::current()->userInterfaceIdiom() == Device::Idiom::Pad) {
            share->presentPopover(nullptr, cellFrame, self->tableView_->viewport());
        } else {
            share->presentModal();
        }
    });
    // Both save buttons share one routine; only the context passed in differs.
    sheet->addButtonWithTitle(QStringLiteral("Save To Camera Roll"), [save] { save(nullptr); });
    sheet->addButtonWithTitle(QStringLiteral("Upload To YouTube"),
                              [save] { save(sUploadContext); });
    sheet->addCancelButtonWithTitle(QStringLiteral("Cancel"), nullptr);
    sheet->showFromRect(QRectF(cellFrame), tableView_->viewport(), true);
}

void RecordingsViewController::videoDidFinishSavingWithError(const QString &, const ErrorPtr &error,
                                                             const void *contextInfo) {
    if (error) {
        ProgressOverlay::showErrorWithStatus(QStringLiteral("Failed!"), kMask);
        return;
    }
    ProgressOverlay::showSuccessWithStatus(QStringLiteral("Saved successfully!"), kMask);
    // Only a save started for uploading shows the follow-up alert.
    if (contextInfo == sUploadContext) {
        auto alert = std::make_shared<Alert>();
        alert->title = QStringLiteral("Video Saved in Camera Roll");
        alert->message = QStringLiteral(
            "Photos app supports uploading video to YouTube. Please redirect to Photos app and "
            "upload your video from Camera Roll.");
        alert->cancelButtonTitle = QStringLiteral("OK");
        AlertPresenter::current()->show(alert);
    }
}

bool RecordingsViewController::canEditRowAtIndexPath(int row) const {
    // Pad rows and out-of-range rows cannot be deleted.
    return assetAtRow(row) != nullptr;
}

void RecordingsViewController::commitEditingStyle(int row) {
    const auto asset = assetAtRow(row);
    if (!asset) {
        return;
    }
    // Files only: a name that turned into a folder is never removed with its contents.
    VAssetDataMgr::def()->removeAssetWithID(recordingUrl(asset).toString(QUrl::FullyEncoded),
                                            nullptr, nullptr);
    // No completion is passed, so the row leaves the list at once whatever happens to the file.
    asset->clearHeavyData();
    // Removing the row lets the view drop that row's editor and shift the rows below it up by one.
    model_->beginRemoveRows({}, row, row);
    items_.removeAt(row);
    model_->endRemoveRows();
    // The update is queued so that the view lays out again before editors open for rows that moved
    // into view.
    QMetaObject::invokeMethod(
        this, [this] { updateVisibleCells(); }, Qt::QueuedConnection);
}

void RecordingsViewController::deleteCurrentRow() {
    const QModelIndex index = tableView_->currentIndex();
    if (index.isValid() && canEditRowAtIndexPath(index.row())) {
        commitEditingStyle(index.row());
    }
}

QMenu *RecordingsViewController::contextMenuForRow(int row, QWidget *parent) {
    if (!canEditRowAtIndexPath(row)) {
        return nullptr;
    }
    auto *menu = new QMenu(parent);
    QPointer<RecordingsViewController> self(this);
    // The entry holds the asset weakly and looks its row up only when chosen, because the rows may
    // shift or be reloaded while the menu is open.
    const std::weak_ptr<VAsset> asset = assetAtRow(row);
    menu->addAction(QStringLiteral("Delete"), this, [self, asset] {
        // The row of the asset when the entry is chosen; gone: nothing.
        if (const auto held = asset.lock(); self && held) {
            // If a reload replaced the asset objects, indexOfAsset returns -1 and
            // commitEditingStyle finds no asset and does nothing.
            self->commitEditingStyle(self->indexOfAsset(held));
        }
    });
    return menu;
}

void RecordingsViewController::showContextMenu(const QPoint &position) {
    const QModelIndex index = tableView_->indexAt(position);
    // A click below the last row passes -1, for which no menu is made.
    QMenu *menu = contextMenuForRow(index.isValid() ? index.row() : -1, this);
    if (!menu) {
        return;
    }
    // popup() does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(tableView_->viewport()->mapToGlobal(position));
}
