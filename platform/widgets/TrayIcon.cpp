/*
 * Paints the session figure into square images with QPainter and bundles several sizes of them
 * into one QIcon. The picture is built in layers, each over the last: disc, grey ring, coloured
 * arc, digits, warning triangle. Dimming is a final pass over the finished pixels, so it greys the
 * warning too. Measures derive from the pixel size, with lower bounds that keep strokes visible in
 * the smallest pictures.
 */
#include "platform/widgets/TrayIcon.h"

#include "usage/Readout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>

namespace meterling {

namespace {

// The warning sign: a triangle standing on the lower right corner, dark-edged so that it stands
// apart from the disc below it, with "!" in it.
void drawWarning(QPainter& p, int size) {
    const qreal side = size * 0.5;
    const qreal edge = std::max<qreal>(1.0, size / 16.0);
    // A pen straddles its path, so insetting by half the pen width keeps the bottom edge from
    // being cut off.
    const qreal right = size - edge / 2;
    const qreal bottom = size - edge / 2;
    const QPolygonF triangle{QPointF(right - side, bottom), QPointF(right, bottom),
                             QPointF(right - side / 2, bottom - side * 0.9)};
    p.setPen(QPen(QColor(30, 30, 30), edge, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(QColor(255, 200, 0));
    p.drawPolygon(triangle);
    // The mark: a stroke and a dot, in the triangle's middle.
    const qreal x = right - side / 2;
    const qreal stroke = std::max<qreal>(1.0, side / 7);
    p.setPen(QPen(QColor(30, 30, 30), stroke, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, bottom - side * 0.66), QPointF(x, bottom - side * 0.3));
    // With flat caps, a line as long as it is wide comes out as a square dot.
    p.drawLine(QPointF(x, bottom - side * 0.2), QPointF(x, bottom - side * 0.2 + stroke));
}

} // namespace

QImage trayIconImage(std::optional<std::int64_t> session, bool dimmed, int size, bool attention) {
    // Clamped before the image is allocated: a size of zero or less would give a null image that
    // cannot be painted on.
    size = std::clamp(size, 8, 1024);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const qreal margin = std::max<qreal>(0.5, size / 22.0);
    const qreal ring = std::max<qreal>(2.0, size * 0.14);
    const QRectF outer(margin, margin, size - 2 * margin, size - 2 * margin);
    // The ring's pen is centred on this rectangle, so half its width is taken off each side and
    // its outer edge meets the disc's.
    const QRectF ringRect = outer.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A dark disc keeps the white digits readable on light and dark panels alike.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30, 235));
    p.drawEllipse(outer);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(95, 95, 95), ring, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(ringRect);

    QString text = QStringLiteral("\u2013");
    if (session) {
        const std::int64_t percent = std::clamp<std::int64_t>(*session, 0, 100);
        text = QString::number(percent);
        const Level level = sessionLevel(percent);
        const QColor colour = level == Level::critical ? QColor(230, 70, 60)
                              : level == Level::high   ? QColor(240, 160, 40)
                                                       : QColor(70, 160, 240);
        // Round caps would overlap where a full ring meets itself, hence flat ones at 100. For 50
        // percent the span below is -(50 * 360 * 16 / 100) = -2880, half a turn; the minus sign
        // makes it clockwise.
        p.setPen(QPen(colour, ring, Qt::SolidLine, percent >= 100 ? Qt::FlatCap : Qt::RoundCap));
        // Clockwise from the top; angles are in 1/16 degree.
        p.drawArc(ringRect, 90 * 16, -static_cast<int>(percent * 360 * 16 / 100));
    }

    const qreal inner = outer.width() - 2 * ring;
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    qreal pixelSize = inner * 0.78;
    // Shrinks the digits until they fit; "100" needs a smaller font than "7". The text may run 0.3
    // of the ring's width over each side. If no size fits, the last one tried stays.
    for (; pixelSize > 4; pixelSize -= 0.5) {
        font.setPixelSize(static_cast<int>(pixelSize));
        if (QFontMetricsF(font).horizontalAdvance(text) <= inner + ring * 0.6)
            break;
    }
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(outer, Qt::AlignCenter, text);
    if (attention)
        drawWarning(p, size);
    // The painter has to release the image before its pixels are edited directly or it is
    // returned.
    p.end();

    if (dimmed) {
        for (int y = 0; y < size; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size; ++x) {
                // Premultiplied: grey the colour channels, then fade all four alike.
                const QRgb px = line[x];
                // Scaling grey and alpha by the same factor keeps each colour no larger than
                // alpha, as the format requires: opaque white becomes 114 in all four channels.
                const int grey = qGray(px) * 45 / 100;
                line[x] = qRgba(grey, grey, grey, qAlpha(px) * 45 / 100);
            }
        }
    }
    return image;
}

QIcon trayIcon(std::optional<std::int64_t> session, bool dimmed, bool attention) {
    QIcon icon;
    // Each size is painted afresh instead of scaled, so the minimum strokes and the font fit apply
    // to each.
    for (const int size : {16, 20, 22, 24, 32, 44, 48, 64})
        icon.addPixmap(QPixmap::fromImage(trayIconImage(session, dimmed, size, attention)));
    return icon;
}

} // namespace meterling
