// The setup assistant of the Kestrix Conduit for iTunes conduit.
#include "KxResourceFile.h"
#include "KxOneConduitSetupAssistant.h"
#include "KxPluginBundle.h"
#include "ui_iTunes.h"

class KxITunesSetupAssistant : public KxOneConduitSetupAssistant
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

    QString name() override { return QStringLiteral("Kestrix Conduit for iTunes"); }
    QString nibName() override { return QStringLiteral("iTunes"); }
    QString assistantNameKey() override { return QStringLiteral("Setup Assistant - iTunes"); }
    QString conduitName() override { return QStringLiteral("KestrixiTunesConduit.plugin"); }
    uint32_t conduitCreator() const override { return kxFourCharCode("dAvi"); }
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
    Ui::iTunes mForm;
};

KxPluginBundle KxITunesSetupAssistant::pluginBundle;

KX_PRINCIPAL_CLASS(KxITunesSetupAssistant)

#include "KxITunesSetupAssistant.moc"
