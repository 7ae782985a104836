// The plug-in's entry point: its principal class.

#include "CvAddressBookConduit.h"
#include "PrincipalClass.h"

KX_PRINCIPAL_CLASS(CvAddressBookConduit)
