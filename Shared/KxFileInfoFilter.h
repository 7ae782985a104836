#pragma once

class KxFileInfo;

// Decides which entries a listing keeps. Filters are borrowed by the
// listing calls.
class KxFileInfoFilter
{
public:
    virtual ~KxFileInfoFilter() = default;
    // Whether the entry is kept; setting *stopAccumulating (may be null)
    // ends the listing of the current folder after this entry. The base
    // keeps every entry and clears the flag.
    virtual bool includeItem(const KxFileInfo &item, bool *stopAccumulating);
};
