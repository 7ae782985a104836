// The plug-in's entry point: the conduit framework makes the principal
// class through it.
#include "PrincipalClass.h"
#include "VideoConduit.h"

KX_PRINCIPAL_CLASS(VideoConduit)
