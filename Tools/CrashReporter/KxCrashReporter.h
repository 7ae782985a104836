#pragma once

#include "CrashReportDocument.h"
#include "CrashReporterHosts.h"

#include "ProcessList.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QTextEdit;
class QWidget;

namespace Kx {
class UserDefaults;
}

// The crash reporter: watches the user's crash-log folder, shows the first
// new log of a suite program in its window (renaming the log "CV_<name>" so
// it is shown once), and posts the log with the user's description to the
// maker's web service. Main thread only; the post and the read of the
// version list block it, as the window must not change while a report goes.
class KxCrashReporter : public QObject
{
    Q_OBJECT
public:
    // The programs whose logs are reported, by the part of the log's name
    // before its first "_".
    static const QStringList &reportedPrograms();
    static constexpr char kProductName[] = "Corvane for Palm OS";
    static constexpr char kEmailKey[] = "emailaddress";
    static constexpr char kHandheldKey[] = "handheldtype";
    static constexpr char kCrashAppKey[] = "Crash App";
    static constexpr char kSendErrorText[] = "Error sending crash report.";

    // `defaults` is the reporter's own domain; not owned, it must outlive
    // the reporter.
    explicit KxCrashReporter(Kx::UserDefaults &defaults, QObject *parent = nullptr);
    ~KxCrashReporter() override;

    // Builds the window, fills the fields from the defaults and starts
    // watching the crash-log folder (made when missing).
    void awakeFromNib();

    static QString crashLogFolder();

    // Shows the log at `path` and renames it; nothing for a missing, empty
    // or unreadable log.
    void displayCrashWindow(const QString &path);
    // The first log of a suite program in the folder, or nothing.
    std::optional<QString> findNewCrashLog() const;

    // Button actions.
    void sendReport();
    void ignoreReport();

    QByteArray createXMLCrashReport() const;
    bool isUpdateAvailable();

    // Called as the program ends.
    void applicationShouldTerminate();

    // Whether the reporter still has a reason to run: its window is open,
    // or one of the suite's programs runs among `processes` (the user's).
    // The crash hooks end the reporter as the last program quits; this
    // covers a program that ended without them, so no reporter outlives
    // the suite.
    bool isNeeded(const QList<Kx::ProcessInfo> &processes) const;
    static constexpr std::chrono::seconds kNeedCheckInterval{30};

    QWidget *window() const { return mWindow.get(); }
    QTextEdit *descriptionView() const { return mDescriptionView; }
    QTextEdit *logView() const { return mLogView; }
    QLineEdit *emailAddress() const { return mEmailAddress; }
    QLineEdit *typeOfHandheld() const { return mTypeOfHandheld; }

    static constexpr std::chrono::seconds kRequestTimeout{60};

signals:
    // After each attempt to send: whether the server took the report.
    void reportSent(bool succeeded);
    void crashLogShown(const QString &renamedPath);
    // After each look at the folder the watcher asked for.
    void crashLogFolderChecked();

private:
    void folderChanged();
    void setHyperlinkWithTextField(QLabel *field, const QString &urlString);
    // The reply's status and body; nothing for a network error or time-out.
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    std::optional<Reply> runRequest(const QUrl &url, const QByteArray *postBody);

    Kx::UserDefaults &mDefaults;
    CrashReporterHosts mHosts;
    std::unique_ptr<QWidget> mWindow;
    QLabel *mMainTitleField = nullptr;
    QLabel *mSubTitleField = nullptr;
    QTextEdit *mDescriptionView = nullptr;
    QTextEdit *mLogView = nullptr;
    QLineEdit *mEmailAddress = nullptr;
    QLineEdit *mTypeOfHandheld = nullptr;
    QLabel *mTypeOfHandheldStatic = nullptr;
    QFileSystemWatcher *mWatcher = nullptr;
    QNetworkAccessManager *mNetwork = nullptr;
};
