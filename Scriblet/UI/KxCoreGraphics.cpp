/*
 * Wraps a painter it does not own and draws shapes through one reusable path. The fill and stroke
 * colours live in the wrapper and are handed to the painter with each call, so the painter's own
 * pen and brush stay as they were. Saving and restoring therefore covers the painter's state but
 * not these colours or the path.
 */
#include "KxCoreGraphics.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

constexpr qreal kGradientStart = 233.0 / 255.0;
constexpr qreal kGradientEnd = 140.0 / 255.0;

} // namespace

std::unique_ptr<KxCoreGraphics> KxCoreGraphics::coreGraphicsWithContext(QPainter *painter)
{
    // An inactive painter has no device to draw on, so callers must be ready for null.
    if (!painter || !painter->isActive())
        return nullptr;
    return std::unique_ptr<KxCoreGraphics>(new KxCoreGraphics(painter));
}

void KxCoreGraphics::saveGraphicsState()
{
    mPainter->save();
}

void KxCoreGraphics::restoreGraphicsState()
{
    mPainter->restore();
}

void KxCoreGraphics::addRect(const QRectF &rect)
{
    mPath.addRect(rect);
}

void KxCoreGraphics::addToPathRoundedRect(const QRectF &rect, qreal ovalWidth, qreal ovalHeight)
{
    if (ovalWidth == 0 || ovalHeight == 0) {
        mPath.addRect(rect);
        return;
    }
    // Our path is in the painter's units, so no transformation is left behind.
    mPath.addRoundedRect(rect, ovalWidth, ovalHeight, Qt::AbsoluteSize);
}

void KxCoreGraphics::fillRoundedRect(const QRectF &rect, qreal ovalWidth, qreal ovalHeight)
{
    // Starting afresh drops whatever was added through addRect() or path(); the new shape stays in
    // mPath afterwards.
    mPath = QPainterPath();
    addToPathRoundedRect(rect, ovalWidth, ovalHeight);
    mPath.closeSubpath();
    mPainter->fillPath(mPath, mFill);
}

void KxCoreGraphics::strokeRoundedRect(const QRectF &rect, qreal ovalWidth, qreal ovalHeight)
{
    mPath = QPainterPath();
    addToPathRoundedRect(rect, ovalWidth, ovalHeight);
    mPath.closeSubpath();
    mPainter->strokePath(mPath, QPen(mStroke));
}

void KxCoreGraphics::fillGradientRect(const QRectF &rect, const QColor &, const QColor &)
{
    mPainter->save();
    // The gradient runs between the left corners, so the shade changes with height alone.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, shadingValue(0));
    gradient.setColorAt(1, shadingValue(1));
    mPainter->fillRect(rect, gradient);
    mPainter->restore();
}

QColor KxCoreGraphics::colorWithRed(quint8 red, quint8 green, quint8 blue, qreal alpha)
{
    return QColor::fromRgbF(red / 255.0f, green / 255.0f, blue / 255.0f, float(alpha));
}

QColor KxCoreGraphics::shadingValue(qreal t)
{
    // A linear blend: t = 0.5 gives (233 + 140) / 2 = 186.5 on the 0-255 scale.
    const qreal value = kGradientStart + (kGradientEnd - kGradientStart) * t;
    return QColor::fromRgbF(float(value), float(value), float(value), 1.0f);
}
