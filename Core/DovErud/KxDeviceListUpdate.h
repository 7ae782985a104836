#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <memory>


class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QTimer;

// Downloads the device list and the two mass-storage extension lists, one
// after the other, behind a small modal status window with Stop; one
// 60-second time-out covers all three. The device list replaces
// "DeviceList.plist" in the support folder as soon as it arrives and reads
// as a dictionary. Bodies are written into a private folder beside it
// (never a fixed name in a shared folder). Main thread only.
class KxDeviceListUpdate : public QObject
{
    Q_OBJECT
public:
    enum Stage { DeviceListStage = 0, PalmExtensionStage = 1, ClieExtensionStage = 2 };
    static constexpr int32_t kNotADictionary = -1;
    static constexpr int32_t kTemporaryFileNotWritable = 102;

    // `base` is the checked base URL of the "device list host" setting;
    // `supportFolder` receives "DeviceList.plist".
    KxDeviceListUpdate(const QUrl &base, const QString &supportFolder, QObject *parent = nullptr);
    ~KxDeviceListUpdate() override;

    static QString serverPath(Stage stage);

    // Runs the three stages modally. False when the user stopped.
    bool run();
    void stopAction() { setContinue(false); }
    void setContinue(bool doContinue) { m_continue = doContinue; }

    int32_t deviceLoadResult() const { return mDeviceLoadResult; }
    int32_t palmDeviceLoadResult() const { return mPalmDeviceLoadResult; }
    int32_t sonyDeviceLoadResult() const { return mSonyDeviceLoadResult; }
    int currentStage() const { return mFileDownloading; }
    QDialog *statusWindow() const { return mStatusWindow; }

    // After a complete run: whether an installed extension (Info.plist at
    // the given path) is of the downloaded version but differs from it.
    bool extensionNeedsUpdate(Stage stage, const QString &installedInfoPath) const;
    // Removes the two extension lists' temporary files.
    void removeExtensionFiles();

signals:
    void stageStarted(int stage);
    // A stage's file arrived (or failed).
    void loadFinished(int stage);

private:
    void startStage(int stage);
    void resourceDidFinishLoading(const QByteArray &data);
    void urlDownloadTimeout();
    QString temporaryPath(int stage) const;
    int32_t writeTemporaryFile(const QString &path, const QByteArray &data) const;

    QUrl mBase;
    QString mSupportFolder;
    std::unique_ptr<QTemporaryDir> mPrivateFolder;
    QNetworkAccessManager *mNetwork = nullptr;
    QPointer<QNetworkReply> mReply;
    QPointer<QDialog> mStatusWindow;
    QLabel *statusText = nullptr;
    QProgressBar *statusIndicator = nullptr;
    QPushButton *statusStopButton = nullptr;
    bool urlLoadDone = false;
    int32_t mDeviceLoadResult = 0;
    int32_t mPalmDeviceLoadResult = 0;
    int32_t mSonyDeviceLoadResult = 0;
    bool m_continue = true;
    int mFileDownloading = DeviceListStage;
};
