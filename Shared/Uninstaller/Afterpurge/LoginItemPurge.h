#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace Kx {

// One program "AddToLoginItems.plist" names.
struct LoginItemApplication {
    QString applicationIdentifier;
    QString pathToApp;

    friend bool operator==(const LoginItemApplication &, const LoginItemApplication &) = default;
};

// The programs of the list: the "AppArray" of dictionaries, else the single
// "ApplicationIdentifier" and "PathToApp" of the dictionary itself (only
// when both are there); entries without an identifier are left out.
QList<LoginItemApplication> loginItemApplications(const QVariant &plist);

// Removes every login item of each program (identifiers compared without
// regard to case). Answers how many were removed.
int purgeLoginItems(const QList<LoginItemApplication> &applications);

} // namespace Kx
