#pragma once

class QVariant;

namespace Kx {
class Bundle;
}

// Build numbers: digits only, growing with each release (major × 10000 +
// minor × 100 + patch), so that comparing two is comparing two integers.
namespace BuildNumber {

// The number a value holds; 0 for anything but digits (a dotted version
// included), so that a malformed value never reads as a newer build.
int fromValue(const QVariant &value);
// The bundle's "CFBundleVersion" read so.
int ofBundle(const Kx::Bundle &bundle);

} // namespace BuildNumber
