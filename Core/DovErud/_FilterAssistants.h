#pragma once

#include "KxFileInfoFilter.h"

// Keeps the folder entries whose extension is "plugin", in any case.
class _FilterAssistants : public KxFileInfoFilter
{
public:
    bool includeItem(const KxFileInfo &item, bool *stopAccumulating) override;
};
