// The setup assistant of the Kestrix Photos conduit.
#include "KxResourceFile.h"
#include "KxOneConduitSetupAssistant.h"
#include "KxPluginBundle.h"
#include "ui_Photos.h"

class KxPhotosSetupAssistant : public KxOneConduitSetupAssistant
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

    QString name() override { return QStringLiteral("Kestrix Photos"); }
    QString nibName() override { return QStringLiteral("Photos"); }
    QString assistantNameKey() override { return QStringLiteral("Setup Assistant - Photos"); }
    QString conduitName() override { return QStringLiteral("KestrixPhotosConduit.plugin"); }
    uint32_t conduitCreator() const override { return kxFourCharCode("CvPh"); }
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
    Ui::Photos mForm;
};

KxPluginBundle KxPhotosSetupAssistant::pluginBundle;

KX_PRINCIPAL_CLASS(KxPhotosSetupAssistant)

#include "KxPhotosSetupAssistant.moc"
