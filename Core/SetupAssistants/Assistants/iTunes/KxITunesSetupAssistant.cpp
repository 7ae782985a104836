// The setup assistant of the Kestrix Conduit for iTunes conduit.
#include "KxOneConduitPlugIn.h"
#include "KxResourceFile.h"
#include "ui_iTunes.h"

namespace {
// The initialisers are positional and the first four members are all const char *, so two strings
// in the wrong order would still compile.
constexpr KxOneConduitConstants kConstants{
    "Kestrix Conduit for iTunes",
    "iTunes",
    "Setup Assistant - iTunes",
    "KestrixiTunesConduit.plugin",
    kxFourCharCode("dAvi"),
};
}

class KxITunesSetupAssistant : public KxOneConduitPlugIn<Ui::iTunes>
{
    Q_OBJECT
public:
    KxITunesSetupAssistant() : KxOneConduitPlugIn(kConstants) {}
};

KX_PRINCIPAL_CLASS(KxITunesSetupAssistant)

#include "KxITunesSetupAssistant.moc"
