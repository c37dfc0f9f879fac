#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

// One row of the recordings list: the thumbnail on the left, the name and, under it, the
// duration and the size. Cells are reused for other rows; tag() holds the row a cell was last
// configured for, so that late results can tell whether the cell still shows their asset. A
// banner-ad row covers the cell with its banner (the child of tag kBannerTag), which the cell
// keeps, hidden, when it shows a recording again.
//
// The cell and its children let pointer events through to the list under it. Main thread only.
// Object names, for tests: "recording-thumbnail", "recording-title", "recording-hint".
class RecordingsCell final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBannerTag = 101;
    // The cell prototype's reuse identifier.
    static constexpr char kReuseIdentifier[] = "RecordingTableViewCell";
    // The size the thumbnail is shown at.
    static constexpr int kThumbnailSide = 120;
    static constexpr int kRowHeight = 136;

    explicit RecordingsCell(QWidget *parent = nullptr);

    QLabel *thumbnailView() const { return thumbnailView_; }
    QLabel *titleLabel() const { return titleLabel_; }
    QLabel *hintLabel() const { return hintLabel_; }

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // The direct child whose tag is `tag` (set by setViewTag()); null when there is none.
    QWidget *viewWithTag(int tag) const;
    static void setViewTag(QWidget *view, int tag);

private:
    QLabel *thumbnailView_;
    QLabel *titleLabel_;
    QLabel *hintLabel_;
    int tag_ = 0;
};
