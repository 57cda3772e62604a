/*
 * Draws a bar series in up to three passes: first a darker polygon behind each visible bar, offset
 * right and up by the depth, then QCPBars' own bars, then a small value text beside each bar. The
 * order matters, because the bars painted second cover the part of each back face that lies behind
 * their front.
 */
#include "display/CellBars.h"

#include "registers/FormatGeneral.h"

namespace kelvra {

void CellBars::draw(QCPPainter* painter) {
    QCPBarsDataContainer::const_iterator begin, end;
    getVisibleDataBounds(begin, end);
    // With depth 0, or no visible data, the back faces are skipped.
    if (depth_ > 0 && begin != end) {
        // The second face: the bar moved back and up, in a darker shade.
        painter->setPen(pen());
        painter->setBrush(brush().color().darker(160));
        for (auto it = begin; it != end; ++it) {
            const QRectF front = getBarRect(it->key, it->value);
            const QPointF back(depth_, -depth_);
            painter->drawPolygon(QPolygonF{front.topLeft(), front.topLeft() + back,
                                           front.topRight() + back, front.bottomRight() + back,
                                           front.bottomRight(), front.topRight()});
        }
    }
    QCPBars::draw(painter);
    if (!marks_ || begin == end)
        return;
    // Each value at the end of its bar, on the side the bar grows to.
    painter->setPen(Qt::black);
    QFont font = painter->font();
    font.setPointSize(7);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    for (auto it = begin; it != end; ++it) {
        const QRectF bar = getBarRect(it->key, it->value);
        const QString text = FormatGeneral(it->value, 4, separator_);
        const int width = metrics.horizontalAdvance(text);
        const bool grows = it->value >= baseValue();
        // A bar at or above the base value gets its text beyond its right edge and past the back
        // face. For example, with depth 5 the text starts 8 px right of the bar. A bar below the
        // base gets its text ending 3 px before its left edge.
        const double x = grows ? bar.right() + 3 + depth_ : bar.left() - 3 - width;
        painter->drawText(
            QRectF(x, bar.center().y() - metrics.height() / 2.0, width + 2, metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

}  // namespace kelvra
