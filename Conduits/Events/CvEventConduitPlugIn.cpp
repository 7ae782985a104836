// The plug-in's entry point: its principal class.

#include "CvEventConduit.h"
#include "PrincipalClass.h"

KX_PRINCIPAL_CLASS(CvEventConduit)
