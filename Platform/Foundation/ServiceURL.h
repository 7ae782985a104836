#pragma once

#include <QString>
#include <QUrl>

// The suite's servers are settings holding base URLs ("https://host[:port]
// [/prefix]"). A bare host is taken as HTTPS (a bare loopback host as
// HTTP); plain HTTP is accepted only
// for a loopback address (tests run their servers on 127.0.0.1), so nothing
// the suite fetches or sends can be read or changed on the way.
namespace Kx {

// Whether the host is localhost or a loopback address (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString &host);

// Whether nothing on the way can read or change what goes to `url`: HTTPS,
// or plain HTTP to a loopback address.
bool isPrivateWebAddress(const QUrl &url);

// The base a setting holds, made absolute; an invalid URL when the setting
// is empty, malformed, of another scheme, or HTTP to a host that is not a
// loopback address.
QUrl serviceBaseURL(const QString &setting);

// `path` (beginning with "/") under the base of `setting`; invalid when the
// base is.
QUrl serviceURL(const QString &setting, const QString &path);

} // namespace Kx
