#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace Kx {
class UserDefaults;
}

// The maker's addresses the reporter uses. Each is a setting of the
// reporter's domain with the build's value as its default; a report leaves
// the machine only over HTTPS (plain HTTP is taken for a loopback address
// alone, which the tests' servers use).
struct CrashReporterHosts {
    static constexpr char kWebServiceKey[] = "WebServiceURL";   // posts to /webservices/request.php
    static constexpr char kUpdateServerKey[] = "UpdateServerURL"; // serves /DeviceList/PalmOS/v6/Version.plist
    static constexpr char kDownloadsPageKey[] = "DownloadsPageURL";
    static constexpr char kSupportPageKey[] = "SupportPageURL";

    std::optional<QUrl> reportURL;  // nothing when the setting is not acceptable
    std::optional<QUrl> versionListURL;
    QString downloadsPage;
    QString supportPage;

    static CrashReporterHosts fromDefaults(const Kx::UserDefaults &defaults);
    // Whether a post or read may go to `url`.
    static bool isAcceptableServer(const QUrl &url);
};
