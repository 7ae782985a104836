/*
 * Answers with model number 4; everything else is inherited.
 */
#include "KxLifeDriveImporter.h"

int KxLifeDriveImporter::getModel() const
{
    return 4;
}
