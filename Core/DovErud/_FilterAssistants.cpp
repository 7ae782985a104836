/*
 * Decides by extension alone and, when given a stop flag, clears it.
 */
#include "_FilterAssistants.h"

#include "KxFileInfo.h"

bool _FilterAssistants::includeItem(const KxFileInfo &item, bool *stopAccumulating)
{
    if (stopAccumulating)
        *stopAccumulating = false;
    return item.extension().compare(QLatin1String("plugin"), Qt::CaseInsensitive) == 0;
}
