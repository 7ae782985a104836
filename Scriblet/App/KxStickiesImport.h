#pragma once

#include <KxFileInfo.h>

#include <QStringList>
#include <optional>

// The desktop sticky notes' preferences file: the value of every key that
// ends in "-data" is the text of one sticky.
class KxStickiesImport
{
public:
    KxStickiesImport();

    // In the user's Preferences folder; none when that folder does not exist.
    static std::optional<KxFileInfo> stickiesFile();
    int numStickies() const { return int(mStickies.size()); }
    // The empty string outside 0..count-1.
    QString stickyAtIndex(int index) const;

private:
    QStringList mStickies;
};
