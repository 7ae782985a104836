// The setup assistant of the Kestrix Folder Sync conduit.
#include "KxResourceFile.h"
#include "KxOneConduitSetupAssistant.h"
#include "KxPluginBundle.h"
#include "ui_FolderSync.h"

class KxFolderSyncSetupAssistant : public KxOneConduitSetupAssistant
{
    Q_OBJECT
public:
    bool initializeClass(const Kx::Bundle &bundle) override
    {
        return pluginBundle.keep(bundle, QString::fromLatin1(staticMetaObject.className()));
    }
    void initWithPalmUserID(uint32_t userID) override
    {
        KxSimpleSetupAssistant::initWithPalmUserID(userID, pluginBundle.bundle());
    }

    QString name() override { return QStringLiteral("Kestrix Folder Sync"); }
    QString nibName() override { return QStringLiteral("FolderSync"); }
    QString assistantNameKey() override { return QStringLiteral("Setup Assistant - Folder Sync"); }
    QString conduitName() override { return QStringLiteral("KestrixFolderSyncConduit.plugin"); }
    uint32_t conduitCreator() const override { return kxFourCharCode("VOvo"); }
    int32_t installedConduitVersion() override { return installedConduitVersionFromPList(); }

protected:
    bool loadNibNamed(const QString &nib, QWidget *page) override
    {
        if (nib != nibName())
            return false;
        mForm.setupUi(page);
        connectOutlets(mForm.useConduit, mForm.doNotUseConduit, mForm.configButton);
        return true;
    }

private:
    static KxPluginBundle pluginBundle;
    Ui::FolderSync mForm;
};

KxPluginBundle KxFolderSyncSetupAssistant::pluginBundle;

KX_PRINCIPAL_CLASS(KxFolderSyncSetupAssistant)

#include "KxFolderSyncSetupAssistant.moc"
