// The plug-in's entry point: the conduit framework makes the principal
// class through it.
#include "PhotosConduit.h"
#include "PrincipalClass.h"

KX_PRINCIPAL_CLASS(PhotosConduit)
