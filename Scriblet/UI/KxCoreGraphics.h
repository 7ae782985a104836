#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <memory>

class QPainter;

// A thin drawing wrapper over one painter: rounded rectangles, rectangles,
// fill and stroke colours, saved states and the grey vertical gradient of
// the lists. It never outlives the paint pass whose painter it wraps.
class KxCoreGraphics
{
public:
    // Null when there is no active painter.
    static std::unique_ptr<KxCoreGraphics> coreGraphicsWithContext(QPainter *painter);

    QPainter *context() const { return mPainter; }
    QPainterPath &path() { return mPath; }

    void saveGraphicsState();
    void restoreGraphicsState();
    void setFillColor(const QColor &color) { mFill = color; }
    void setStrokeColor(const QColor &color) { mStroke = color; }

    void addRect(const QRectF &rect);
    // Corners are quarter ellipses of radius ovalWidth by ovalHeight; a zero
    // oval gives the plain rectangle.
    void addToPathRoundedRect(const QRectF &rect, qreal ovalWidth, qreal ovalHeight);
    void fillRoundedRect(const QRectF &rect, qreal ovalWidth, qreal ovalHeight);
    void strokeRoundedRect(const QRectF &rect, qreal ovalWidth, qreal ovalHeight);
    // Light grey (233) at the rectangle's top edge to mid grey (140) at its
    // bottom; the colour arguments are accepted and not used.
    void fillGradientRect(const QRectF &rect, const QColor &startColor, const QColor &endColor);

    // The colour of 0-255 components.
    static QColor colorWithRed(quint8 red, quint8 green, quint8 blue, qreal alpha);
    // The gradient's value at t in [0, 1].
    static QColor shadingValue(qreal t);

private:
    explicit KxCoreGraphics(QPainter *painter) : mPainter(painter) {}

    QPainter *mPainter;
    QPainterPath mPath;
    QColor mFill = Qt::black;
    QColor mStroke = Qt::black;
};
