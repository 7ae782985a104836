/*
 * Declares the note entity: one class holds every kind of note, with a stored number telling the
 * kinds apart and one byte array as the raw content. Text, images, movies and audio are views of
 * that content, reached by typed setters and getters, and the same content feeds files,
 * pasteboards and sync records. The static helpers need no note, so they can be asked which types
 * are readable before one is created. Results that may be missing come back as std::optional,
 * which callers must test before use.
 */
#pragma once

#include "nightwickManagedObject.h"

#include <KxQTUtils.h>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QStringList>

#include <functional>
#include <optional>

class Category;
#include <KxFileInfo.h>
class QMimeData;

// One note: text, picture, audio, movie or rich text, in a category.
class Memo : public nightwickManagedObject
{
public:
    // The values are written out because kind() and setKind() deal in plain integers, for example
    // 3 for a movie; renumbering would change the meaning of numbers already stored. The compiler
    // does not stop a number outside this list.
    enum Kind { UnknownKind = -1, TextKind = 0, ImageKind = 1, AudioKind = 2, MovieKind = 3, RichTextKind = 4 };

    // The application's own type: a property list array of note uuids.
    static const QString kPrivatePasteboardType;
    static const QString kRtfdPasteboardType;

    int kind() const;
    void setKind(int kind);
    static int memoKindFromNum(int number);
    // kind() gives the stored number as it is, while this passes it through memoKindFromNum()
    // first.
    int memoKind() const { return memoKindFromNum(kind()); }
    QString memoKindAsString() const;
    void setKindFromString(const QString &kindString);

    QByteArray data() const;
    void setData(const QByteArray &data);
    QString origFilePath() const;
    void setOrigFilePath(const QString &path);
    QDateTime dateCreated() const;
    void setDateCreated(const QDateTime &date);
    QDateTime dateModified() const;
    void setDateModified(const QDateTime &date);
    QString dateCreatedString() const;
    QString dateModifiedString() const;
    bool privateMemo() const;
    void setPrivateMemo(bool isPrivate);
    int numWords() const;
    void setNumWords(int count);
    int position() const;
    void setPosition(int position);

    Category *category() const;
    // Files the note in a category that accepts notes; anything else leaves
    // it without one.
    void setCategory(Category *category);
    QString categoryString() const;
    QStringList categoriesForSync() const;

    QString _title() const;
    // Not const, unlike _title(), so code that holds a const note has to use _title().
    QString title();
    void setTitle(const QString &title);
    void setAutoTitle();
    bool isUsingAutoTitle() const;

    QString string() const;
    void setString(const QString &text);
    void setRich(const QByteArray &rtfd);
    QString summary() const;
    void setImage(const QImage &image);
    // A movie in memory with sound only.
    void setAudio(const QByteArray &movieData);

    QImage image() const;
    std::optional<KxQTUtils::Movie> movie() const;
    // Counts the bytes of data(), not characters or pixels, so an empty array gives 0. Each call
    // asks for data() again; keep the result when it is needed repeatedly.
    qint64 size() const { return data().size(); }
    QString sizeForDisplay() const { return sizeForDisplay(size()); }
    static QString sizeForDisplay(qint64 bytes);
    void touch();

    bool setImageFromFile(const KxFileInfo &file, bool updateProperties);
    bool setMovieFromFile(const KxFileInfo &file, bool updateProperties);
    bool setStringFromFile(const KxFileInfo &file, bool updateProperties);
    void setPropertiesFromFile(const KxFileInfo &file);
    bool readFromFile(const KxFileInfo &file);

    QString preferredFileExtension() const;
    QString preferredFilename() const override;
    QByteArray dataForExport() const;
    bool writeToFile(const KxFileInfo &file) override;
    // The file written, or none when writing failed.
    std::optional<KxFileInfo> exportToFolder(const KxFileInfo &folder);
    // A promised file is an ordinary export into the given folder, so the result is empty when the
    // writing failed.
    std::optional<KxFileInfo> redeemFilePromise(const KxFileInfo &folder) { return exportToFolder(folder); }

    static QStringList graphicsFileTypes();
    static QStringList graphicsTypes();
    static QStringList textFileTypes();
    static QStringList textPasteboardTypes();
    static QStringList textTypes();
    static QStringList readablePasteboardTypes();
    static bool canInitFromPasteboard(const QMimeData *pasteboard, bool *canMove, QString *bestType);
    bool readFromPasteboard(const QMimeData *pasteboard, const QString &type);

    QStringList writablePasteboardTypes() const;
    QStringList writeToPasteboard(QMimeData *pasteboard);
    static bool writeMemos(const QList<Memo *> &memos, QMimeData *pasteboard);
    static void writePrivateMemos(const QList<Memo *> &memos, QMimeData *pasteboard);
    using UUIDResolver = std::function<Memo *(const QString &uuid)>;
    // None when the pasteboard lacks the private type; uuids that name no
    // note are skipped.
    static std::optional<QList<Memo *>> privateMemosFromPasteboard(const QMimeData *pasteboard,
                                                                  const UUIDResolver &resolve);

    static std::optional<QByteArray> rtfToRTFD(const QByteArray &rtf);
    static std::optional<QByteArray> rtfdToRTF(const QByteArray &rtfd);
    static std::optional<QString> rtfToPlainText(const QByteArray &rtf);
    static std::optional<QString> rtfdToPlainText(const QByteArray &rtfd);
    static quint16 isBOMInBytes(const QByteArray &bytes);
    static int countWords(const QString &text);

    int compareKind(const Memo *other) const;
    int compareName(Memo *other);

    QMap<QString, QString> syncAttributeNames() const override;
    QMap<QString, QString> syncRelationshipNames() const override;
    void updateFromSyncRecord(const QVariantMap &record, const QString &name);

    bool canEditTitle() const override { return true; }
    // The relationship copying in the base class relies on this override: the base version returns
    // null, and a null copy is left out of the relationship.
    nightwickManagedObject *copyToContext(Kx::ObjectContext *context, Kx::PersistentStore *store) override;
    QString description() const override;
    QString longDescription() const override;

    QVariant valueForKey(const QString &key) const override;

protected:
    // The base version of this hook is what gives a new object its uuid.
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;
    void didChangeValueForKey(const QString &key) override;

private:
    bool setContentFromFile(int kind, const KxFileInfo &file, bool updateProperties);
    // Not mutable, so const methods such as _title() cannot assign it.
    QString mCachedTitle;
};
