#pragma once

#include "KxFileInfo.h"

#include <QVariantMap>

#include <optional>

// The video conduit's settings for the current handheld user: "Kestrix
// Video Conduit Settings.plist" in the user folder's "Conduit Settings",
// one dictionary. The main application reads the same file for the video
// conversion. Callers read the whole dictionary, change their keys and
// store it back, so keys they do not know survive.
class VideoConduitPrefs
{
public:
    VideoConduitPrefs() = delete;

    static constexpr const char *kFileName = "Kestrix Video Conduit Settings.plist";
    static constexpr const char *kFolderName = "Conduit Settings";

    // The current handheld user's folder; nothing without a user.
    static std::optional<KxFileInfo> userSupportFolder();
    // Its "Conduit Settings", made when missing.
    static std::optional<KxFileInfo> conduitSupportFolder();
    // Empty when there is no file or it holds no dictionary; never fails.
    static QVariantMap readSettingsForConduit();
    // Written atomically as XML; false (and nothing written) without a
    // settings folder.
    [[nodiscard]] static bool storeSettingsForConduit(const QVariantMap &settings);

    // A path with the home folder written as "~", and back.
    static QString abbreviatedPath(const QString &path);
    static QString expandedPath(const QString &path);
    // The default import folder: the user's Movies folder.
    static QString defaultImportFolderPath();
};
