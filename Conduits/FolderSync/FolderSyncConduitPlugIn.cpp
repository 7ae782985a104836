// The plug-in's entry point: the conduit framework makes the principal
// class through it.
#include "FolderSyncConduit.h"
#include "PrincipalClass.h"

KX_PRINCIPAL_CLASS(FolderSyncConduit)
