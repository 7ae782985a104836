// The setup assistant of the Kestrix Photos conduit.
#include "KxOneConduitPlugIn.h"
#include "KxResourceFile.h"
#include "ui_Photos.h"

namespace {
constexpr KxOneConduitConstants kConstants{
    "Kestrix Photos",
    "Photos",
    "Setup Assistant - Photos",
    "KestrixPhotosConduit.plugin",
    kxFourCharCode("CvPh"),
};
}

class KxPhotosSetupAssistant : public KxOneConduitPlugIn<Ui::Photos>
{
    Q_OBJECT
public:
    // The base builds its QStrings from these constants on each call, so they have to stay valid
    // for as long as the assistant lives.
    KxPhotosSetupAssistant() : KxOneConduitPlugIn(kConstants) {}
};

KX_PRINCIPAL_CLASS(KxPhotosSetupAssistant)

#include "KxPhotosSetupAssistant.moc"
