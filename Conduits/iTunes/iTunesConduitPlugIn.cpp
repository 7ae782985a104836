// The plug-in's entry point: the conduit framework makes the principal
// class through it.
#include "PrincipalClass.h"
#include "iTunesConduit.h"

KX_PRINCIPAL_CLASS(iTunesConduit)
