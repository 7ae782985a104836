// The two tables: the sender list (its keys, the gathering worker, the
// narrowing by search text and device) and the conversation of the selected
// sender.
#include "SMSController.h"

#include "KxArrayController.h"
#include "MessageTextCell.h"
#include "ObjectContext.h"
#include "SMSSenderTableModel.h"
#include "ViewerPredicates.h"
#include "ViewerStrings.h"
#include "ViewerToolbar.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <limits>

namespace {
// Groups messages into senders, narrows and sorts the sender list, and shows the chosen sender's
// conversation. The first setupData() runs gatherSenders() over all messages, writes the keys back
// to them and keeps the finished list in mOriginalSenderArray; later calls start from that list
// and only narrow it. A selection in the sender table leads through senderSelectionDidChange() to
// changeSenderNumber(), which filters the messages by the "senderNumber" written earlier.
const QString kNumber = QStringLiteral("Number");
const QString kRawName = QStringLiteral("Raw Name");
const QString kFullPhoneNumber = QStringLiteral("Full Phone Number");
} // namespace

// Two numbers are one sender when either contains the other: with "5550101234" listed, "010-1234"
// becomes "0101234" and gets the key "5550101234". The first entry that fits wins, so the order of
// the messages matters. A number that fits none is appended to `senders` as a new entry.
QString SMSController::keyForNumber(const QString &number, QList<QVariantMap> &senders)
{
    if (number.isEmpty())
        return {};
    QString cleaned = number;
    cleaned.remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
    // Input such as "( )" is left with nothing. It must not become an entry, because every string
    // contains the empty one and later numbers would all fall to it.
    if (cleaned.isEmpty())
        return {};
    for (const QVariantMap &sender : senders) {
        const QString key = sender.value(kNumber).toString();
        if (key.contains(cleaned) || cleaned.contains(key))
            return key;
    }
    senders.append(QVariantMap{{kNumber, cleaned}});
    return cleaned;
}

SMSController::Gathered SMSController::gatherSenders(const QList<GatheredMessage> &messages,
                                                     const std::function<void(int)> &progress)
{
    Gathered gathered;
    int index = 0;
    for (const GatheredMessage &message : messages) {
        ++index;
        if (progress)
            progress(index);
        QString number = message.number;
        // The "+" goes before the "1", so "+15550101234" becomes "5550101234". The size tests keep
        // a lone "+" or "1" from becoming empty.
        if (number.size() > 1 && number.startsWith(QLatin1Char('+')))
            number.remove(0, 1);
        if (number.size() > 1 && number.startsWith(QLatin1Char('1')))
            number.remove(0, 1);
        const QString key = number.isEmpty() ? QString() : keyForNumber(number, gathered.senders);
        // A key is added for each message, even an empty one, because setupData() pairs keys and
        // messages by index.
        gathered.keys.append(key);
        if (key.isEmpty())
            continue;
        // The entry is sure to exist, as keyForNumber() either found or appended it, so the
        // iterator is used without a check.
        auto sender = std::find_if(gathered.senders.begin(), gathered.senders.end(),
                                   [&](const QVariantMap &s) { return s.value(kNumber).toString() == key; });
        // The last message that has a name decides the raw name.
        if (!message.name.isEmpty())
            sender->insert(kRawName, message.name);
        // The longest form of the number is kept, unstripped: "+15550101234" replaces "0101234",
        // while one of equal length does not.
        if (!sender->contains(kFullPhoneNumber)
            || message.number.size() > sender->value(kFullPhoneNumber).toString().size())
            sender->insert(kFullPhoneNumber, message.number);
    }
    return gathered;
}

// An empty mOriginalSenderArray means a full build with progress. Whoever changes the set of
// messages must reset it first, or the old grouping is used again.
void SMSController::setupData()
{
    ++mSetupDataCount;
    // The rows are about to stand for other senders, so a selection by row cannot be kept.
    if (mSenderTable)
        mSenderTable->clearSelection();
    const bool firstBuild = !mOriginalSenderArray.has_value();
    if (firstBuild) {
        progressSheet().setMinMaxValue(1, 1);
        startProgress(viewerStringWithEllipsis(QStringLiteral("Initializing%C")));
    }
    QList<SMSMO *> messages = allMessages();
    if (firstBuild) {
        mSenderArray.clear();
        // The worker reads copies and writes nothing of the context: the
        // keys go into the messages here, once it is done.
        QList<GatheredMessage> input;
        for (SMSMO *message : messages)
            input.append({message->number(), message->valueForKey(QStringLiteral("name")).toString()});
        if (!input.isEmpty())
            progressSheet().setMinMaxValue(1, int(input.size()));
        Gathered gathered;
        runWorker([&] {
            gathered = gatherSenders(input, [this](int value) { setProgressIndicatorValue(value); });
        });
        for (qsizetype i = 0; i < messages.size() && i < gathered.keys.size(); ++i) {
            const QString &key = gathered.keys.at(i);
            // Only a differing key is written, so messages that already have the right one are not
            // touched.
            if (!key.isEmpty() && messages.at(i)->senderNumber() != key)
                messages.at(i)->setValueForKey(key, QStringLiteral("senderNumber"));
        }
        mSenderArray.setSenders(gathered.senders);
    } else {
        mSenderArray.setSenders(*mOriginalSenderArray);
    }
    narrowShownList();
    if (firstBuild) {
        progressSheet().setMinMaxValue(0, 0);
        startProgress(viewerString(QStringLiteral("Reading contact names from Address Book...")));
        progressSheet().setMinMaxValue(0, 0);
    }
    // This copy is for walking the keys only. nameForNumber() writes the names into mSenderArray,
    // which is why the list is read again before sorting.
    QList<QVariantMap> shown = mSenderArray.senders();
    // Each sender's name is looked up once, and cached in the shown list.
    for (const QVariantMap &sender : shown)
        nameForNumber(sender.value(kNumber).toString());
    shown = mSenderArray.senders();
    std::stable_sort(shown.begin(), shown.end(), [this](const QVariantMap &a, const QVariantMap &b) {
        return sortSendersByName(a, b, *this) < 0;
    });
    mSenderArray.setSenders(shown);
    reloadSenders();
    if (firstBuild) {
        stopProgress();
        // The list is kept after names and order are in, so later calls find "name" in place;
        // narrowShownList() reads it directly and does not look it up.
        mOriginalSenderArray = mSenderArray.senders();
        buildDevicesMenu();
    }
    changeSenderNumber();
}

// Senders are first held back and then return if a fetched message belongs to them. With a search
// text alone, a sender whose name contains it stays at once, and so does one with no name stored
// yet. With a device chosen all are held back, and only a matching message on that device brings a
// sender in.
void SMSController::narrowShownList()
{
    if (mCurrentDeviceName.isEmpty() && mSearchString.isEmpty())
        return;
    QList<QVariantMap> shown = mSenderArray.senders();
    QHash<QString, QVariantMap> heldBack;
    // Going backwards, removeAt() does not shift the rows still to be visited.
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
        const QVariantMap &sender = shown.at(i);
        const QString name = sender.value(QStringLiteral("name")).toString();
        const bool hold = !mCurrentDeviceName.isEmpty()
                          || (sender.contains(QStringLiteral("name"))
                              && !name.contains(mSearchString, Qt::CaseInsensitive));
        if (hold) {
            heldBack.insert(sender.value(kNumber).toString(), sender);
            shown.removeAt(i);
        }
    }
    std::optional<Kx::Predicate> predicate;
    const Kx::Predicate text = ViewerPredicates::fromFormat(
        QStringLiteral("(sms contains[cd] %@) OR (note contains[cd] %@)"), {mSearchString, mSearchString});
    if (!mSearchString.isEmpty() && !mCurrentDeviceName.isEmpty())
        predicate = ViewerPredicates::both(ViewerPredicates::deviceIs(mCurrentDeviceName), text);
    else if (!mSearchString.isEmpty())
        predicate = text;
    else
        predicate = ViewerPredicates::deviceIs(mCurrentDeviceName);
    Kx::FetchRequest request(SMSMO::kEntityName);
    request.setPredicate(predicate);
    Kx::ObjectContext *context = managedObjectContext();
    if (!context) {
        mSenderArray.setSenders(shown);
        return;
    }
    const auto fetched = context->executeFetchRequest(request);
    if (fetched.isOk()) {
        for (Kx::ManagedObject *object : fetched.value()) {
            auto *message = dynamic_cast<SMSMO *>(object);
            if (!message)
                continue;
            const auto it = heldBack.find(message->senderNumber());
            if (it == heldBack.end())
                continue;
            // The sender is erased once it is back, so its further messages add no duplicate. It
            // lands at the end; setupData() sorts afterwards.
            shown.append(*it);
            heldBack.erase(it);
        }
    }
    mSenderArray.setSenders(shown);
}

// No key means no condition on the sender, while an empty key asks for messages without a sender
// number. With neither key nor device the result is empty, which lifts the filter.
std::optional<Kx::Predicate> SMSController::conversationPredicate(const std::optional<QString> &senderKey,
                                                                  const QString &device)
{
    std::optional<Kx::Predicate> sender;
    // The key is compared whole: a "*" or "?" in it (a star code) is text.
    if (senderKey && !senderKey->isEmpty())
        sender = ViewerPredicates::fromFormat(QStringLiteral("senderNumber == %@"), {*senderKey});
    else if (senderKey)
        sender = ViewerPredicates::fromFormat(QStringLiteral("senderNumber.length == 0"), {});
    if (device.isEmpty())
        return sender;
    const Kx::Predicate onDevice = ViewerPredicates::deviceIs(device);
    return sender ? ViewerPredicates::both(onDevice, *sender) : onDevice;
}

QList<int> SMSController::selectedSenderRows() const
{
    QList<int> rows;
    if (!mSenderTable || !mSenderTable->selectionModel())
        return rows;
    for (const QModelIndex &index : mSenderTable->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no row order; sorting makes the first entry the topmost row,
    // the one selectedSenderKey() uses.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::optional<QString> SMSController::selectedSenderKey() const
{
    const QList<int> rows = selectedSenderRows();
    if (rows.isEmpty())
        return std::nullopt;
    return mSenderArray.senderDictionaryAtIndex(rows.first()).value(kNumber).toString();
}

void SMSController::selectSenderRow(int row)
{
    if (!mSenderTable)
        return;
    // A row outside the list, such as -1, clears the selection.
    if (row < 0 || row >= mSenderModel->rowCount()) {
        mSenderTable->clearSelection();
        return;
    }
    mSenderTable->selectionModel()->select(mSenderModel->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void SMSController::changeSenderNumber()
{
    if (!mMessages)
        return;
    // The filter must be set and applied before reloadConversation(), which measures the rows now
    // arranged.
    mMessages->setFilterPredicate(conversationPredicate(selectedSenderKey(), mCurrentDeviceName));
    mMessages->rearrangeObjects();
    mMessages->clearSelection();
    reloadConversation();
}

void SMSController::senderSelectionDidChange()
{
    changeSenderNumber();
    // Scroll to the first message holding the search text, else the newest.
    const QList<Kx::ManagedObject *> arranged = mMessages->arrangedObjects();
    // An empty conversation gives -1, and then nothing is scrolled.
    int target = int(arranged.size()) - 1;
    if (!mSearchString.isEmpty()) {
        for (qsizetype i = 0; i < arranged.size(); ++i) {
            auto *message = dynamic_cast<SMSMO *>(arranged.at(i));
            if (message && message->sms().contains(mSearchString, Qt::CaseInsensitive)) {
                target = int(i);
                break;
            }
        }
    }
    if (target >= 0)
        mMessageTable->scrollTo(mMessages->index(target, 0));
    updateDetails();
    if (mToolbar)
        mToolbar->validateVisibleItems();
}

QList<SMSMO *> SMSController::selectedMessages() const
{
    QList<SMSMO *> messages;
    if (mMessages)
        for (Kx::ManagedObject *object : mMessages->selectedObjects())
            if (auto *message = dynamic_cast<SMSMO *>(object))
                messages.append(message);
    return messages;
}

int SMSController::heightOfMessageRow(int row) const
{
    auto *message = dynamic_cast<SMSMO *>(mMessages->arrangedObjectAt(row));
    if (!message || !mMessageTable)
        return 0;
    const int width = std::max(1, mMessageTable->columnWidth(0));
    const QFontMetrics metrics(mMessageTable->font());
    // The height of the rectangle is practically unlimited so that only the width wraps the text;
    // half the maximum leaves room for sums inside the measuring.
    const int text = metrics.boundingRect(QRect(0, 0, width, std::numeric_limits<int>::max() / 2),
                                          Qt::TextWordWrap, message->sms()).height();
    const bool sent = message->type() == 1;
    // The const_cast is needed because both picture look-ups fill their caches on first use.
    const bool picture = sent ? !const_cast<SMSController *>(this)->meImage().isNull()
                              : !const_cast<SMSController *>(this)->pictureForNumber(message->senderNumber()).isNull();
    // For a text 17 pixels high the row gets 17 + 48 = 65 with a picture and 17 + 26 = 43 without.
    const int height = text + (picture ? 24 + 24 : 24 + 2);
    return height > 0 ? height : mMessageTable->verticalHeader()->defaultSectionSize();
}

// Row heights depend on text, font, column width and pictures, so they are all set again here; a
// resized column also leads to this method.
void SMSController::reloadConversation()
{
    if (!mMessageTable)
        return;
    mMessages->content().refresh();
    mMessageCell->setHighlightString(mSearchString);
    for (int row = 0; row < mMessages->rowCount(); ++row)
        mMessageTable->verticalHeader()->resizeSection(row, heightOfMessageRow(row));
    mMessageTable->viewport()->update();
}

void SMSController::reloadSenders()
{
    if (mSenderModel)
        mSenderModel->reload();
}
