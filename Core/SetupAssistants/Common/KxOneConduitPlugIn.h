#pragma once

#include "KxOneConduitSetupAssistant.h"
#include "KxPluginBundle.h"

#include <QString>

#include <cstdint>

// What tells one one-conduit assistant from another.
struct KxOneConduitConstants
{
    const char *name;             // shown in the window's list
    const char *nibName;          // the page's form
    const char *assistantNameKey; // section of the values stored for the user
    const char *conduitName;      // the conduit bundle's file name
    uint32_t conduitCreator;      // whose sync actions a "yes" resets
};

// A one-conduit assistant whose page is the uic form `Form` (with the
// outlets useConduit, doNotUseConduit and configButton) and whose installed
// conduit version is the bundle's CFBundleVersion. The principal class
// derives from it, adds Q_OBJECT and hands its constants to the
// constructor. Each instantiation keeps the bundle its class came from.
template <typename Form>
class KxOneConduitPlugIn : public KxOneConduitSetupAssistant
{
public:
    using KxOneConduitSetupAssistant::initWithPalmUserID;

    explicit KxOneConduitPlugIn(const KxOneConduitConstants &constants) : mConstants(constants) {}

    bool initializeClass(const Kx::Bundle &bundle) override
    {
        return pluginBundle.keep(bundle, QString::fromLatin1(metaObject()->className()));
    }
    void initWithPalmUserID(uint32_t userID) override
    {
        KxSimpleSetupAssistant::initWithPalmUserID(userID, pluginBundle.bundle());
    }

    QString name() override { return QString::fromUtf8(mConstants.name); }
    QString nibName() override { return QString::fromUtf8(mConstants.nibName); }
    QString assistantNameKey() override { return QString::fromUtf8(mConstants.assistantNameKey); }
    QString conduitName() override { return QString::fromUtf8(mConstants.conduitName); }
    uint32_t conduitCreator() const override { return mConstants.conduitCreator; }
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
    static inline KxPluginBundle pluginBundle;
    const KxOneConduitConstants &mConstants;
    Form mForm;
};
