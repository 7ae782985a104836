#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class DownloadViewController;
class QAuthenticator;

class QFile;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QStandardItemModel;
class QTableView;

// The store downloads: one row per download in the "Store Downloads"
// window, files saved into the download folder under a safe name of their
// own (never over an existing file), protected servers answered from the
// keychain or the password panel, and the list kept across launches in the
// user default "Store Downloads". Downloaded disk images are never opened.
// Main thread only.
class KxStoreDownloads : public QObject
{
    Q_OBJECT
public:
    explicit KxStoreDownloads(QObject *parent = nullptr);
    ~KxStoreDownloads() override;

    // The user default "Download Folder" when it names a folder, else the
    // desktop's download folder. The one answer for the store and for the
    // preferences sheet.
    static QString downloadPath();
    // The last component of a name a server suggested, without anything
    // that could lead out of the download folder; "download" when nothing
    // usable is left.
    static QString safeFileName(const QString &suggested);

    void startDownload(const QUrl &url);
    void restartDownload(DownloadViewController *row);

    QDialog *storeDownloadsWindow() const { return mWindow; }
    void showStoreDownloadsWindow();
    const QList<DownloadViewController *> &downloadViewControllers() const { return mRows; }
    int currentNumberOfStoreDownloads() const { return int(mRows.size()); }
    int currentNumberOfActiveStoreDownloads() const;
    QString downloadText() const;
    void storeWindowClearAll();

    // Writes and reads the rows (without their downloads).
    void saveStoreDownloads() const;
    void restoreStoreDownloads();

signals:
    // A download ended (completed, failed or cancelled).
    void downloadFinished(DownloadViewController *row);

private:
    void beginDownload(const QUrl &url, DownloadViewController *row);
    void didReceiveAuthenticationChallenge(QNetworkReply *reply, QAuthenticator *authenticator);
    bool didCreateDestination(QNetworkReply *reply, DownloadViewController *row);
    void downloadDidFinish(QNetworkReply *reply, DownloadViewController *row);
    DownloadViewController *rowFor(QNetworkReply *reply) const;
    void reloadTable();
    void setDownloadText();

    QNetworkAccessManager *mNetwork = nullptr;
    QPointer<QDialog> mWindow;
    QTableView *storeDownloadsTable = nullptr;
    QStandardItemModel *mModel = nullptr;
    QLabel *storeDownloadsTextField = nullptr;
    QPushButton *storeDownloadsClearAllButton = nullptr;
    QList<DownloadViewController *> mRows;
    QHash<QNetworkReply *, QFile *> mFiles;
    int mAuthenticationCount = 0;
};
