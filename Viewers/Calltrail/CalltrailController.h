#pragma once

#include "CallMO.h"
#include "KxViewerController.h"

#include <QHash>
#include <QList>

#include <functional>

class CallMO;

// Calltrail's controller below its window: the store of calls, the sync
// client com.kestrix.corvane.calltrail, the export, the progress sheet, the
// cache files and the per-number contact cache. The window (next to come)
// hands in its selection and its re-sort.
class CalltrailController : public KxViewerController, public CallLookupHost
{
    Q_OBJECT
public:
    static KxViewerTraits calltrailTraits();

    explicit CalltrailController(QString resourcesPath, Kx::UserDefaults *defaults = nullptr,
                                 QObject *parent = nullptr);
    ~CalltrailController() override;

    // The calls selected in the call list (none: export all).
    void setSelectionProvider(std::function<QList<CallMO *>()> provider) { mSelection = std::move(provider); }
    // Sorts and filters the call list again (main thread).
    void setResortHandler(std::function<void()> handler) { mResort = std::move(handler); }
    QList<CallMO *> allCalls();

    // Progress: the re-sort after launch.
    void updateData();

    // AddressBook: the per-number cache.
    std::optional<QVariantMap> recordForNumber(const QString &number) const override;
    void addRecordForNumber(const QString &number, const QVariantMap &record) override;
    void removedRecordForNumber(const QString &number) override;
    ABAddressBook *addressBook() const override;
    Kx::UserDefaults *defaults() const override { return &KxViewerController::defaults(); }
    void setAddressBook(ABAddressBook *book);
    // Another program changed contacts: the calls of the updated and deleted
    // people look them up again.
    void addressBookChanged(const QVariantMap &userInfo);

    // Export.
    QString callDataString(CallMO *call);

protected:
    std::shared_ptr<Kx::ObjectModel> makeModel() const override;
    bool isRecord(const Kx::ManagedObject *object) const override;
    QString dataString(Kx::ManagedObject *record) override;
    QList<Kx::ManagedObject *> recordsForExport(bool selected) override;
    bool offersSelectedExport() override;
    QVariantMap cacheDictionary(Kx::ManagedObject *record, const QString &name) override;
    QString cacheName(Kx::ManagedObject *record) override;
    void didCreateContext(bool noCacheFilesNorCalls) override;
    void resetDataAfterSync() override;

private:
    QHash<QString, QVariantMap> mRecordsByNumber;
    ABAddressBook *mAddressBook = nullptr;
    QMetaObject::Connection mBookConnection;
    std::function<QList<CallMO *>()> mSelection;
    std::function<void()> mResort;
};
