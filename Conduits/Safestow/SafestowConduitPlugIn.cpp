// The plug-in's entry point: the conduit framework makes the principal
// class through it.
#include "PrincipalClass.h"
#include "SafestowConduit.h"

KX_PRINCIPAL_CLASS(SafestowConduit)
