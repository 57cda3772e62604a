#pragma once

#include <qcustomplot.h>

namespace kelvra {

// A bar series of the cell chart: each bar carries a mark with its value at
// its end, and in the 3-D view a shaded second face behind it.
class CellBars : public QCPBars {
public:
    CellBars(QCPAxis* keyAxis, QCPAxis* valueAxis, QChar decimalSeparator)
        : QCPBars(keyAxis, valueAxis), separator_(decimalSeparator) {}

    // The depth of the second face in pixels; 0 draws the flat view.
    void setDepth(int pixels) { depth_ = pixels; }
    int depth() const { return depth_; }
    // Draws the value marks (on by default).
    void setMarksVisible(bool visible) { marks_ = visible; }
    bool marksVisible() const { return marks_; }

protected:
    void draw(QCPPainter* painter) override;

private:
    QChar separator_;
    int depth_ = 0;
    bool marks_ = true;
};

}  // namespace kelvra
