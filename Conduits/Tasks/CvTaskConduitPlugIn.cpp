// The plug-in's entry point: its principal class.

#include "CvTaskConduit.h"
#include "PrincipalClass.h"

KX_PRINCIPAL_CLASS(CvTaskConduit)
