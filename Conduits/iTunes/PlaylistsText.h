#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The chosen playlists are kept as the old-style property-list text of an
// array of strings, "(\n    ID1,\n    ID2\n)", which libplist does not read.
namespace PlaylistsText {

QString write(const QStringList &strings);
// Nothing when the text is not such an array of strings.
std::optional<QStringList> parse(const QString &text);

} // namespace PlaylistsText
