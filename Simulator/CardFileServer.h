#pragma once

#include "HandheldState.h"

#include "DlpReply.h"
#include "DlpRequest.h"

#include <QDateTime>
#include <QVariantList>

#include <map>
#include <optional>
#include <vector>

namespace HandheldSim {

// The handheld's expansion slots and card file systems (requests 0x3C to
// 0x5D): card volumes are folders of the handheld folder, card files are
// real files in them. Card paths from the desktop never leave their volume.
class CardFileServer
{
public:
    struct Answer {
        DesktopLink::DlpReply reply;
        std::vector<DesktopLink::Bytes> followUps; // raw file data after a read
        bool expectsRawData = false;               // raw file data comes next
    };

    explicit CardFileServer(HandheldState &state);

    Answer handle(const DesktopLink::DlpRequest &request);
    // The raw bytes of an announced write; gives the second reply.
    DesktopLink::DlpReply handleRawData(const DesktopLink::Bytes &data);

    // Folder walking for the suite's handheld application on handhelds that
    // have it (remote calls 3, 2 and 4): a folder reference or 0; the entry
    // at an iterator (none at the end); closing by the reference's low 16 bits.
    quint32 openFolder(quint16 volumeRef, const QByteArray &cardPath);
    struct FolderEntry {
        quint32 nextIterator = 0;
        quint32 attributes = 0;
        QByteArray name;
    };
    std::optional<FolderEntry> folderEntry(quint32 folderRef, quint32 iterator) const;
    void closeFolder(quint16 lowBits);

    // The media application's collection files (remote call 0x03 of
    // 'SYME'): on every volume, in its photo folder "/DCIM/", a list of the
    // folder's files and of those one folder down ("Album\\name"), named
    // "CollectData.db" on the hidden volume and "card.db" on the others.
    void writeCollectionFiles(quint16 hiddenVolumeRef);

    // Every file on every volume, as "label:/path" with its size.
    QVariantList fileList() const;

private:
    struct OpenFile {
        quint16 volumeRef = 0;
        QString hostPath;
        bool isDirectory = false;
        quint16 mode = 0;
        qint64 position = 0;
    };

    OpenFile *openFile(quint32 ref);
    bool isOpen(const QString &hostPath) const;

    HandheldState &mState;
    std::map<quint32, OpenFile> mFiles;
    quint32 mNextFileRef = 0x00010001;
    std::optional<std::pair<quint32, quint32>> mPendingWrite; // file, length
    // Creation dates set by the desktop, which Linux cannot store.
    std::map<QString, quint32> mCreationDates;
};

} // namespace HandheldSim
