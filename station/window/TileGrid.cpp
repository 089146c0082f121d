/*
 * Lays out the fixture tiles and reflows them as the widget changes size. SetCount and resizeEvent
 * both ask ColumnsFor for a column count and pass it to Place, which touches the layout only when
 * that count differs from columns_.
 */
#include "station/window/TileGrid.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

#include "station/window/FixtureTile.h"

namespace station::window {
namespace {

// A tile reads best about this much wider than high.
constexpr double kTileAspect = 1.45;

}  // namespace

TileGrid::TileGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(6);
}

// Tries every column count and keeps the one with the largest tile height. Four tiles in 1450 x
// 1000 give 250, 500, 333 and 250 for one to four columns, so two wins.
int TileGrid::ColumnsFor(std::size_t count, int width, int height) {
    if (count == 0) return 1;
    int best = 1;
    double bestSide = -1;
    for (int columns = 1; columns <= static_cast<int>(count); ++columns) {
        const int n = static_cast<int>(count);
        const int rows = (n + columns - 1) / columns;
        const double side = std::min(static_cast<double>(width) / columns / kTileAspect,
                                     static_cast<double>(height) / rows);
        // The half pixel margin lets near ties go to fewer columns.
        if (side > bestSide + 0.5) {
            best = columns;
            bestSide = side;
        }
    }
    return best;
}

void TileGrid::SetCount(std::size_t count) {
    for (FixtureTile* tile : tiles_) delete tile;
    tiles_.clear();
    for (std::size_t i = 0; i < count; ++i) tiles_.push_back(new FixtureTile(this));
    // ColumnsFor returns at least 1, so 0 makes Place lay out the new tiles even if the column
    // count is unchanged.
    columns_ = 0;
    Place(ColumnsFor(count, std::max(width(), 1), std::max(height(), 1)));
}

void TileGrid::Place(int columns) {
    if (columns == columns_) return;
    columns_ = columns;
    for (FixtureTile* tile : tiles_) grid_->removeWidget(tile);
    // QGridLayout does not shrink its row and column counts; stretch left on emptied ones would
    // keep blank space.
    for (int r = 0; r < grid_->rowCount(); ++r) grid_->setRowStretch(r, 0);
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        const int row = static_cast<int>(i) / columns, column = static_cast<int>(i) % columns;
        grid_->addWidget(tiles_[i], row, column);
        grid_->setRowStretch(row, 1);
        grid_->setColumnStretch(column, 1);
    }
}

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Place(ColumnsFor(tiles_.size(), event->size().width(), event->size().height()));
}

}  // namespace station::window
