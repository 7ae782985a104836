// The setup assistant of the Kestrix Folder Sync conduit.
#include "KxOneConduitPlugIn.h"
#include "KxResourceFile.h"
#include "ui_FolderSync.h"

namespace {
// The base class keeps a reference to this object, not a copy, so it needs static storage and must
// outlive each assistant built from it.
constexpr KxOneConduitConstants kConstants{
    "Kestrix Folder Sync",
    "FolderSync",
    "Setup Assistant - Folder Sync",
    "KestrixFolderSyncConduit.plugin",
    kxFourCharCode("VOvo"),
};
}

class KxFolderSyncSetupAssistant : public KxOneConduitPlugIn<Ui::FolderSync>
{
    Q_OBJECT
public:
    KxFolderSyncSetupAssistant() : KxOneConduitPlugIn(kConstants) {}
};

KX_PRINCIPAL_CLASS(KxFolderSyncSetupAssistant)

#include "KxFolderSyncSetupAssistant.moc"
