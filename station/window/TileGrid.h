#pragma once
// The tiles in a grid that reflows with the window: as many columns as
// give the tiles the most room at about the shape of a tile.
#include <QWidget>
#include <vector>

class QGridLayout;

namespace station::window {

class FixtureTile;

class TileGrid : public QWidget {
    Q_OBJECT
public:
    explicit TileGrid(QWidget* parent = nullptr);

    /// `count` fresh tiles in place of the ones there.
    void SetCount(std::size_t count);
    const std::vector<FixtureTile*>& Tiles() const { return tiles_; }
    int ColumnCount() const { return columns_; }

    /// The columns that suit `count` tiles in `width` x `height`.
    static int ColumnsFor(std::size_t count, int width, int height);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Place(int columns);

    QGridLayout* grid_;
    std::vector<FixtureTile*> tiles_;
    int columns_ = 0;
};

}  // namespace station::window
