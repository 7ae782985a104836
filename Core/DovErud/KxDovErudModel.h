#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>

#include <memory>

class KxFilesToInstallForFolder;
class KxFilesToInstallForHandheld;

// The main window's model of handheld users and conduits, as far as the
// sync road needs it: the handheld names in display order, the creator codes
// of the installed conduits, adding a handheld and rebuilding the conduit
// settings after a sync. The full model (conduit accessors, settings,
// profiles, the video encoder) grows from here.
//
// Main thread only.
class KxDovErudModel : public QObject
{
    Q_OBJECT
public:
    explicit KxDovErudModel(QObject *parent = nullptr);
    ~KxDovErudModel() override;

    // The handheld users' names, sorted ignoring case.
    QStringList handhelds() const { return mHandhelds; }
    // Re-reads the handheld users from the user manager.
    void rebuildHandhelds();

    // 0 on success, else the user manager's code. The new user becomes the
    // current handheld user.
    int32_t addHandheldWithName(const QString &name);

    // The creator codes of the installed conduits.
    QList<uint32_t> conduitCreators() const { return mConduitCreators; }
    // Set by whoever builds the conduit list.
    void setConduitCreators(const QList<uint32_t> &creators) { mConduitCreators = creators; }
    bool hasConduitWithCreator(uint32_t creator) const { return mConduitCreators.contains(creator); }

    void rebuildConduitSettings();

    // The current handheld user's install queue, rebuilt (card folders
    // counted again) with the handheld list; null when there is no user.
    KxFilesToInstallForHandheld *filesToInstall() const { return mFilesToInstall.get(); }
    // Folder 0 is the handheld's memory, 1 ... its cards; null out of range.
    KxFilesToInstallForFolder *filesToInstallFolderAtIndex(qsizetype index) const;
    void rebuildFilesToInstall();

signals:
    void handheldsChanged();

private:
    QStringList mHandhelds;
    QList<uint32_t> mConduitCreators;
    std::unique_ptr<KxFilesToInstallForHandheld> mFilesToInstall;
};
