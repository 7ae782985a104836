#pragma once

#include "KxSupportReport.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>


class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The support window: the user's name, e-mail address and ticket number,
// the gathered report to look at, and Send. Gathering and zipping run on
// threads of their own; the window, its sheets and the text are touched
// only on the main thread. The report and the archive live in a private
// folder of this process, never under a fixed name in a shared one.
class KxTechSupportHelperWindowController : public QObject
{
    Q_OBJECT
public:
    KxTechSupportHelperWindowController();
    ~KxTechSupportHelperWindowController() override;

    // Gathers, then runs the window modally until the report is sent or
    // the user cancels.
    void runMainWindow(const QStringList &logFiles, const QStringList &prefsFiles);

    QDialog *window() const { return mWindow; }
    QString reportPath() const;
    QString archivePath() const;
    QString reportText() const;

    void sendInformationAction();
    void cancelServerConnection();
    void cancelAction();
    void viewInformationAction();
    void contactSupportLink();

private:
    void buildWindows();
    void runUntilDone(const std::function<void()> &work);
    void postReport();
    void endConnectionToServer();
    void handleServerResult(const QByteArray &reply);
    void showSuccess();
    void showFailError(const QString &detail);
    int runSheet(const QString &message, const QString &informative);
    void showProgress(const QString &title, bool cancellable);

    QPointer<QDialog> mWindow;
    QLabel *_contactSupportText = nullptr;
    QLineEdit *_emailAddressField = nullptr;
    QLineEdit *_nameField = nullptr;
    QLineEdit *_ticketNumberField = nullptr;
    QPointer<QDialog> _progressWindow;
    QPushButton *_progressWindowCancelButton = nullptr;
    QLabel *_progressTextField = nullptr;
    QProgressBar *_progressIndicator = nullptr;
    QString mReport;
    QStringList _logFilesToGather;
    QStringList _prefsFilesToGather;
    std::unique_ptr<QTemporaryDir> mFolder;
    bool _didCancel = false;
    bool _doingServerConnection = false;
    QNetworkAccessManager *mNetwork = nullptr;
    QPointer<QNetworkReply> _URLConnection;
};
