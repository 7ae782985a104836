#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Every rule of the photos settings sheet, without widgets: what the
// controls show for a settings dictionary, and the dictionary OK stores.
// The sheet only mirrors this state into its controls and back.
class PhotosSettingsPresenter
{
public:
    static constexpr int kReserveChoices[] = {5, 10, 15, 25, 50};

    struct Album {
        int id = -1;
        QString name;
    };

    enum class PhotoApplication { Missing, BeforeVersion5, Usable };

    // `importable`: the library's albums photos can be put into (read
    // whenever the photo application is installed); `slotNames`: the
    // user's card-slot folders.
    PhotosSettingsPresenter(const QVariantMap &settings, const QVariantList &importable, const QStringList &slotNames,
                            PhotoApplication application, const QString &defaultFolder);

    // Job 1.
    bool downloadFromHandheld = false;
    bool removeAfterDownload = false;
    bool downloadDuplicates = false;
    int syncOption = 1;          // 0 album, 1 folder, 2 nothing
    bool albumChoiceEnabled = false; // the album cell can be chosen
    QList<Album> albums;         // the "Regular" albums of the pop-up
    int albumIndex = -1;         // -1: none selected
    QString folderPath;
    // Why the album choice is off; empty when it is not.
    QString iPhotoNote;
    // The album choice was stored but the library has no albums: the user
    // is told before the sheet shows that the folder is chosen instead.
    bool noAlbumsAlert = false;
    // Job 2 cannot be switched on: no application or no albums.
    bool albumsNoteShown = false;
    QString folderTitle() const;
    void setFolderPath(const QString &path) { folderPath = path; }

    // Job 2.
    bool downloadToHandheld = false;
    bool downloadToHandheldEnabled = false;
    QStringList cardItems;       // "First card", "All cards", then the slots
    int cardIndex = 0;
    QString internalReserve;     // combo text, megabytes
    QString cardReserve;
    int frequencyHours = 4;
    int frequencyTag = 0;        // 0 every connection, 1 every n hours
    int destination = 0;         // 0 memory, 1 card
    int scale = 0;
    int scaleWidth = 320;
    int scaleHeight = 320;
    QVariantList albumsToDownload; // ticked album IDs

    QVariantMap okSettings() const;

    // A typed reserve as stored: whole megabytes, clamped to what the
    // conduit reads back (an unsigned 16-bit number).
    static int clampedReserve(const QString &text, int fallback);

private:
    QVariantMap mOld;
};
