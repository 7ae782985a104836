#pragma once

#include <QSize>
#include <QString>

// Job 2's scaling of a photo before it goes to the handheld.
namespace PhotoScaling {

// The size a photo of `natural` size is drawn at for `box`: the box is
// first turned to the photo's orientation; a photo that fits keeps its size,
// a larger one shrinks by the smaller of the two ratios (16.16 fixed point,
// as the handheld's tools compute them), each side rounded.
QSize scaledSize(const QSize &natural, const QSize &box);

// Reads the photo at `source`, draws it at scaledSize() and writes it as a
// JPEG of the highest quality to `destination` (atomically). Every photo
// is re-encoded, also one that already fits. False when the photo cannot
// be read or the file not written.
bool writeScaledJpeg(const QString &source, const QString &destination, const QSize &box);

} // namespace PhotoScaling
