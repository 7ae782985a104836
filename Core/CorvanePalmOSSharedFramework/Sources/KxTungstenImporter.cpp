/*
 * Identifies these handhelds as model 5; the listing and downloading are inherited.
 */
#include "KxTungstenImporter.h"

int KxTungstenImporter::getModel() const
{
    return 5;
}
