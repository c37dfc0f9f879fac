/*
 * Builds a shared merge input with the URL, track type and time range stored exactly as passed;
 * nothing is checked, so an end before the start is kept.
 */
#include "utility/NLMergeAssetCell.h"

std::shared_ptr<NLMergeAssetCell> NLMergeAssetCell::initWithUrl(const QUrl &url,
                                                                const QString &type,
                                                                const QSizeF &range) {
    auto cell = std::make_shared<NLMergeAssetCell>();
    cell->url_ = url;
    cell->type_ = type;
    cell->range_ = range;
    return cell;
}
