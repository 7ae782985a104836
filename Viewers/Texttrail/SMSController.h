/*
 * Declares the controller that ties the message store to a window with a sender table, a
 * conversation table, a details drawer, menus and a toolbar. Messages are gathered into a list of
 * senders, each with a key; the selected key and the chosen device then make the predicate for the
 * conversation. The same keys drive the address book look-ups for names, companies and pictures.
 * Window, tables and toolbar all work on the private fields below, so a change to one of these
 * affects all three.
 */
#pragma once

#include "FetchRequest.h"
#include "KxViewerController.h"
#include "ViewerWindow.h"
#include "ViewerWindowToolbar.h"
#include "SMSMO.h"

#include "SMSSenderList.h"

#include <QAction>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <optional>

// Declared only by name to keep their headers out of this one. A source file that calls
// addressBookRecordForNumber() needs the full ABPerson type, because the result holds one by
// value.
class ABAddressBook;
class ABPerson;
class KxArrayController;
class MessageTextCell;
class SMSSenderTableModel;
class ViewerToolbar;
class QDockWidget;
class QLabel;
class QTableView;
class QWidget;

// Texttrail's controller below its window: the store of messages, the sync
// client com.kestrix.corvane.sms, the export, the progress sheet, the cache
// files and the sender look-ups over the window's sender list.
class SMSController : public KxViewerController, public SMSSenderInfo, public ViewerWindow
{
    Q_OBJECT
public:
    static KxViewerTraits texttrailTraits();

    explicit SMSController(QString resourcesPath, Kx::UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~SMSController() override;

    // The window's pieces (not owned).
    void setSenderList(SMSSenderList *senders) { mSenders = senders; }
    // Null until a list has been set. The controller does not delete it, so whoever owns the list
    // must keep it alive while it is set here.
    SMSSenderList *senderList() const { return mSenders; }
    // The messages the list shows, in its order.
    void setShownMessagesProvider(std::function<QList<SMSMO *>()> provider) { mShown = std::move(provider); }
    void setMessageSortDescriptors(QList<Kx::SortDescriptor> descriptors) { mSort = std::move(descriptors); }
    // The window sets its data up again (after a sync that changed the store).
    void setResetHandler(std::function<void()> handler) { mReset = std::move(handler); }
    void setInitialDataSetupDone(bool done) { mInitialDataSetup = done; }
    QList<SMSMO *> allMessages();

    // AddressBook: the sender look-ups, all by sender key.
    static QString numberForCompare(const QString &number);
    // An empty optional stands for a key without a matching person, so test it before use.
    std::optional<ABPerson> addressBookRecordForNumber(const QString &key);
    QString nameForNumber(const QString &key);
    QString firstNameStringForNumber(const QString &key) override;
    QString lastNameStringForNumber(const QString &key) override;
    QString companyForNumber(const QString &key) override;
    QString formattedNumberForNumber(const QString &key) override;
    QImage pictureForNumber(const QString &key);
    void infoForNumber(const QString &key, QString *outFirstName, QString *outLastName, QString *outCompany);
    // This is the address of a reference, so it is never null, and the caller must not delete it.
    Kx::UserDefaults *senderDefaults() const override { return &defaults(); }
    void setAddressBook(ABAddressBook *book);
    ABAddressBook *addressBook() const;
    // Another program changed contacts: every sender forgets its person.
    void addressBookChanged(const QVariantMap &userInfo);

    // Export.
    QString smsDataString(SMSMO *message);

    // Window (SMSController_Window.cpp).
    static void registerDefaults(Kx::UserDefaults &defaults);
    void awakeFromNib();
    QMainWindow *mainWindow() const { return mMainWindow; }
    QTableView *senderTable() const { return mSenderTable; }
    QTableView *messageTable() const { return mMessageTable; }
    KxArrayController *messageArrayController() const { return mMessages; }
    QWidget *preferencesWindow() const { return mPreferencesWindow; }
    void showPreferences();
    void applicationDidFinishLaunching();
    void doInitialSync();
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    bool applicationOpenFile(const QString &path, const QString &searchText);
    bool initialDataSetup() const { return mInitialDataSetup; }

    // Senders (SMSController_Tables.cpp).
    SMSPlainSenderList &senderArray() { return mSenderArray; }
    // An optional tells "no original list kept" apart from an original list that happens to be
    // empty.
    bool hasOriginalSenderArray() const { return mOriginalSenderArray.has_value(); }
    void setupData();
    int setupDataCount() const { return mSetupDataCount; }
    // The key of a raw number in `senders`, appending a new sender when none
    // holds it; null for no number.
    static QString keyForNumber(const QString &number, QList<QVariantMap> &senders);
    // Carries plain strings and no message object, so the gathering can run in the worker without
    // touching the store.
    struct GatheredMessage {
        QString number;
        QString name;
    };
    // What the worker makes of the messages: the sender list and each
    // message's key (null where it has no number).
    struct Gathered {
        // Shorter than the keys when senders repeat: messages from 5551234, 5559876 and 5551234
        // give two senders but three keys, the first and third being equal.
        QList<QVariantMap> senders;
        QStringList keys;
    };
    // Works only from its arguments, being static. The default progress is an empty function, and
    // calling one throws, so it has to be tested before use.
    static Gathered gatherSenders(const QList<GatheredMessage> &messages,
                                  const std::function<void(int value)> &progress = {});
    void changeSenderNumber();
    // The conversation's predicate for a sender key (null: no sender
    // selected; empty: a sender without number) and the chosen device.
    static std::optional<Kx::Predicate> conversationPredicate(const std::optional<QString> &senderKey,
                                                              const QString &device);
    // Test whether there is a value before looking at the string: an empty string is still a
    // selected sender, one without a number.
    std::optional<QString> selectedSenderKey() const;
    QList<int> selectedSenderRows() const;
    void selectSenderRow(int row);
    void senderSelectionDidChange();
    // These are plain pointers, so do not hold on to the list across a deletion or a reset of the
    // data.
    QList<SMSMO *> selectedMessages() const;
    int heightOfMessageRow(int row) const;
    void reloadConversation();
    void reloadSenders();

    // Search and devices.
    QString searchString() const override { return mSearchString; }
    void setSearchString(const QString &text) override;
    void resetSearchString();
    void fireSearchTimer();
    // The pointer is tested first because there may be no timer yet, or it may have been deleted.
    bool hasPendingSearch() const { return mSearchTimer && mSearchTimer->isActive(); }
    QString currentDeviceName() const override { return mCurrentDeviceName; }
    void setCurrentDeviceName(const QString &device);
    void buildDevicesMenu();
    QAction *devicesMenuItem() const { return mDevicesMenuItem; }
    QMenu *devicesMenu() const override { return mDevicesMenu; }
    QMenu *viewMenu() const { return mViewMenu; }

    // Colours and pictures.
    QColor sentColor();
    void setSentColor(const QColor &color);
    QColor receivedColor();
    void setReceivedColor(const QColor &color);
    // Forms a pair with unarchivedColor(). A change to the byte format in one needs the same
    // change in the other, or colours already stored can no longer be read.
    static QByteArray archivedColor(const QColor &color);
    static QColor unarchivedColor(const QByteArray &data);
    QImage meImage();
    QList<Kx::SortDescriptor> messageSortDescriptors() const { return mSort; }

    // Commands.
    void copyMessage();
    void deleteSelected();
    void clearLogAction();
    void openContact() override;
    void sendEmail() override;
    void addContact() override;
    void saveAction();
    void toggleDetailsDrawer() override;
    bool isDrawerOpen() const override;
    void toggleToolbar() override;
    void showAboutBox();
    void exportAction();
    void gearButtonAction() override;
    void setupActionMenu();
    QMenu *actionMenu() const { return mActionMenu; }
    void senderTableDoubleClick();
    bool validateMenuItem(QAction *item);
    QString detailsTitle() const { return mDetailsTitle; }

    // Toolbar (SMSController_Toolbar.cpp).
    void setupToolbar();
    ViewerToolbar *toolbar() const override { return mToolbar; }
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    bool validateToolbarItem(const QString &identifier);
    QLineEdit *searchField() const { return mWindowToolbar.searchField(); }
    QToolButton *devicesPopup() const { return mWindowToolbar.devicesPopup(); }

Q_SIGNALS:
    // The sender table shows new answers.
    void sendersChanged();
    void terminateRequested();

protected:
    // Through these overrides the shared base handles records without knowing their type. They
    // arrive as Kx::ManagedObject, so code that needs a message has to convert them to SMSMO
    // first.
    std::shared_ptr<Kx::ObjectModel> makeModel() const override;
    bool isRecord(const Kx::ManagedObject *object) const override;
    QString dataString(Kx::ManagedObject *record) override;
    QList<Kx::ManagedObject *> recordsForExport(bool selected) override;
    bool offersSelectedExport() override;
    QVariantMap cacheDictionary(Kx::ManagedObject *record, const QString &name) override;
    QString cacheName(Kx::ManagedObject *record) override;
    bool needsResetAfterSync() const override;
    void resetDataAfterSync() override;

private:
    // Const itself, yet it returns a writable reference, so const methods can change settings
    // through it.
    Kx::UserDefaults &prefs() const { return KxViewerController::defaults(); }
    static QString addContactToolbarIdentifier();
    void buildWindow();
    void buildMenus();
    void buildPreferences();
    void updateDetails();
    bool selectedSenderHasRecord(bool needsEmail);
    bool selectedSenderLacksRecord();
    void forgetSenderPerson(const QString &key);
    void narrowShownList();

    // Key and field are both strings, so swapping them still compiles. Mind the order in cache()
    // too, which takes the value first.
    QVariant cached(const QString &key, const QString &field) const;
    void cache(const QVariant &value, const QString &key, const QString &field);

    SMSSenderList *mSenders = nullptr;
    ABAddressBook *mAddressBook = nullptr;
    // Kept so that the link to one address book can be cut when another takes its place.
    QMetaObject::Connection mBookConnection;
    std::function<QList<SMSMO *>()> mShown;
    std::function<void()> mReset;
    // Until other descriptors are set, messages are sorted by date.
    QList<Kx::SortDescriptor> mSort{Kx::SortDescriptor::byKey(QStringLiteral("date"))};
    bool mInitialDataSetup = false;

    SMSPlainSenderList mSenderArray;
    std::optional<QList<QVariantMap>> mOriginalSenderArray;
    // Becomes null by itself if the window is deleted elsewhere, so the delete in the destructor
    // then does nothing instead of freeing it twice.
    QPointer<QMainWindow> mMainWindow;
    // Unlike the guarded window pointer, plain widget pointers such as this one are not reset when
    // the widget is destroyed. Do not use them once the window is gone.
    QTableView *mSenderTable = nullptr;
    QTableView *mMessageTable = nullptr;
    SMSSenderTableModel *mSenderModel = nullptr;
    // Deleted by the destructor before the base class is torn down, because it shows objects from
    // the context held there.
    KxArrayController *mMessages = nullptr;
    MessageTextCell *mMessageCell = nullptr;
    QDockWidget *mInfoDrawer = nullptr;
    QLabel *mDetailsTitleLabel = nullptr;
    QLabel *mDetailsPictureLabel = nullptr;
    QLabel *mDetailsFields = nullptr;
    QString mDetailsTitle;
    QPointer<QWidget> mPreferencesWindow;
    QMenu *mViewMenu = nullptr;
    QMenu *mDevicesMenu = nullptr;
    QPointer<QAction> mDevicesMenuItem;
    QMenu *mActionMenu = nullptr;
    QList<QMenu *> mMenus;
    ViewerToolbar *mToolbar = nullptr;
    // Receives the controller while that is still being constructed, and the fields below do not
    // exist yet. Its constructor must therefore not call back into them. The identifier can be
    // fetched this early because its function is static.
    ViewerWindowToolbar mWindowToolbar{*this, this, addContactToolbarIdentifier()};
    QPointer<QTimer> mSearchTimer;
    QString mSearchString;
    QString mCurrentDeviceName;
    // Empty means that no colour is held yet, which is not the same as holding an invalid colour.
    // The picture below follows the same rule.
    std::optional<QColor> mSentColor;
    std::optional<QColor> mReceivedColor;
    std::optional<QImage> mMeImage;
    int mSetupDataCount = 0;
    bool mTerminating = false;
    bool mSettingSearchField = false;
};

// Orders sender entries (dictionaries with "Number"): named senders first,
// by name ignoring case; unnamed ones after them, by their key. Negative,
// zero or positive.
int sortSendersByName(const QVariantMap &first, const QVariantMap &second, SMSController &controller);
