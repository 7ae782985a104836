// The setup assistant of the Tallyhour conduit, an outside conduit whose
// handheld application ships beside the assistant and is queued for
// installing when the user says yes.
#include "KxOneConduitSetupAssistant.h"
#include "KxPluginBundle.h"
#include "KxResourceFile.h"
#include "KxYesNoMatrix.h"
#include "ui_Tallyhour.h"

#include <optional>

class KxTallyhourAssistant : public KxOneConduitSetupAssistant
{
    Q_OBJECT
public:
    static constexpr int kFileNotFound = -43;

    bool initializeClass(const Kx::Bundle &bundle) override
    {
        return pluginBundle.keep(bundle, QString::fromLatin1(staticMetaObject.className()));
    }
    void initWithPalmUserID(uint32_t userID) override
    {
        KxSimpleSetupAssistant::initWithPalmUserID(userID, pluginBundle.bundle());
        myPiecesFolder = assistantFolder(QStringLiteral("Tallyhour"));
    }

    QString name() override { return QStringLiteral("Tallyhour"); }
    QString nibName() override { return QStringLiteral("Tallyhour"); }
    QString assistantNameKey() override { return QStringLiteral("Setup Assistant - Tallyhour"); }
    QString conduitName() override { return QStringLiteral("Tallyhour Conduit.plugin"); }
    uint32_t conduitCreator() const override { return kxFourCharCode("Tlyh"); }
    int32_t installedConduitVersion() override
    {
        return installedConduitVersionFromResourceFileWithName(QStringLiteral("Tallyhour Conduit.rsrc"));
    }

    static KxFileInfo findTallyhourPRC(const KxFileInfo &folder) { return folder.find(QStringLiteral("Tallyhour.prc")); }

    bool canRun() override
    {
        if (!KxSimpleSetupAssistant::canRun())
            return false;
        return myPiecesFolder && myPiecesFolder->exists() && myPiecesFolder->isFolder()
               && findTallyhourPRC(*myPiecesFolder).exists();
    }

    // Queues the handheld application; 0, -43 when it is missing, else what
    // the copy into the install queue answers.
    int installPRC()
    {
        if (!myPiecesFolder)
            return kFileNotFound;
        const KxFileInfo prc = findTallyhourPRC(*myPiecesFolder);
        if (!prc.exists())
            return kFileNotFound;
        return copyFileToUserInstallFolder(prc);
    }

    void updateButtons(QObject *) override { reportWillInstall(); }

protected:
    bool loadNibNamed(const QString &nib, QWidget *page) override
    {
        if (nib != nibName())
            return false;
        mForm.setupUi(page);
        connectOutlets(mForm.useConduit, mForm.doNotUseConduit, nullptr);
        return true;
    }
    void awakeFromNib() override
    {
        yesNoMatrix->selectCellWithTag(KxSimpleSetupAssistant::willInstall() ? KxYesNoMatrix::kUseTag
                                                                              : KxYesNoMatrix::kDoNotUseTag);
    }
    // The result is not looked at: a missing file only means nothing is queued.
    void conduitWasEnabled() override { (void)installPRC(); }

private:
    static KxPluginBundle pluginBundle;
    std::optional<KxFileInfo> myPiecesFolder;
    Ui::Tallyhour mForm;
};

KxPluginBundle KxTallyhourAssistant::pluginBundle;

KX_PRINCIPAL_CLASS(KxTallyhourAssistant)

#include "KxTallyhourAssistant.moc"
