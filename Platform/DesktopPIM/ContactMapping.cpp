/*
 * Turns vCard text into a PimRecordTree and back, driven by tables that pair truth properties with
 * card attributes. Reading collects the contact's own fields, then child records, IMs and dates,
 * and takes CATEGORIES as the containers. Writing edits the existing card in place, so attributes
 * outside the tables survive, and calls the reader on the old card to learn what it said. Both
 * directions share the tables and the small type and date helpers, so a change to a row has to
 * hold for reading and for writing.
 */
#include "ContactMapping.h"

#include "Clock.h"
#include "GLibHandles.h"
#include "ISyncConstants.h"

#include <libebook-contacts/libebook-contacts.h>

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace Kx::Pim {

namespace {

const QString kContact = QStringLiteral("com.apple.contacts.Contact");

// Attributes of the contact itself. A component of -1 is a plain value;
// otherwise the index in the structured value, whose other components stay.
enum class ValueKind { Text, Date, Binary };
// For {"first name", "N", 1} the reader takes the second component, so Lee;Ann;;; gives Ann, and
// the writer puts a new name back into the same place.
struct ContactField {
    const char *property;
    const char *attribute;
    int component;
    ValueKind kind;
};
constexpr ContactField kContactFields[] = {
    {"last name", "N", 0, ValueKind::Text},
    {"first name", "N", 1, ValueKind::Text},
    {"middle name", "N", 2, ValueKind::Text},
    {"nickname", "NICKNAME", -1, ValueKind::Text},
    {"company name", "ORG", 0, ValueKind::Text},
    {"job title", "TITLE", -1, ValueKind::Text},
    {"notes", "NOTE", -1, ValueKind::Text},
    {"birthday", "BDAY", -1, ValueKind::Date},
    {"image", "PHOTO", -1, ValueKind::Binary},
    {"first name yomi", "X-CORVANE-FIRST-NAME-YOMI", -1, ValueKind::Text},
    {"last name yomi", "X-CORVANE-LAST-NAME-YOMI", -1, ValueKind::Text},
};

// A truth type and the TYPE parameter values that stand for it. On reading,
// the row with the most values all present wins; the last row of a table
// takes what matches nothing.
struct TypeRow {
    const char *type;
    std::initializer_list<const char *> vcardTypes;
};
// Order settles ties, since a later row must have more values to win. TYPE=CELL,VOICE fits mobile
// and other with one value each, and the earlier mobile stays; TYPE=HOME,VOICE,PREF gives home,
// with two values against one for main.
const TypeRow kPhoneTypes[] = {
    {"work fax", {"WORK", "FAX"}}, {"home fax", {"HOME", "FAX"}}, {"work", {"WORK", "VOICE"}},
    {"home", {"HOME", "VOICE"}},   {"mobile", {"CELL"}},          {"pager", {"PAGER"}},
    {"main", {"PREF"}},            {"other", {"VOICE"}},
};
const TypeRow kPlaceTypes[] = {{"work", {"WORK"}}, {"home", {"HOME"}}, {"other", {"OTHER"}}};
// The empty list of the last row cannot match by itself: it is reached as the fallback on reading,
// and on writing it yields a URL without a TYPE parameter.
const TypeRow kUrlTypes[] = {{"work", {"WORK"}}, {"home", {"HOME"}}, {"other", {}}};

// The kinds of child record and where each lives in the card. `values`
// names the child properties the attribute's value components hold, in
// order; an empty name skips a component.
struct ChildField {
    const char *relationship;
    const char *entity;
    const char *attribute;
    std::initializer_list<const char *> values;
    // Null for records without a type. Both directions test it before they touch the rows, because
    // typeFromParams falls back on rows[count - 1] and needs at least one row.
    const TypeRow *types;
    size_t typeCount;
    bool hasLabel;
};
// The ADR row skips its first two components, the post office box and the extended address, so
// street is the third value and city the fourth. Those two are written empty when an address is
// built anew.
const ChildField kChildFields[] = {
    {"phone numbers", "com.apple.contacts.Phone Number", "TEL", {"value"}, kPhoneTypes, std::size(kPhoneTypes), true},
    {"email addresses", "com.apple.contacts.Email Address", "EMAIL", {"value"}, kPlaceTypes, std::size(kPlaceTypes), true},
    {"street addresses", "com.apple.contacts.Street Address", "ADR",
     {"", "", "street", "city", "state", "postal code", "country"}, kPlaceTypes, std::size(kPlaceTypes), false},
    {"URLs", "com.apple.contacts.URL", "URL", {"value"}, kUrlTypes, std::size(kUrlTypes), false},
    {"custom fields", "com.apple.contacts.Custom Field", "X-CORVANE-CUSTOM-FIELD", {"value"}, nullptr, 0, true},
};

// IM services and their card attributes; others go into one of ours with
// the service as a parameter.
struct ImService {
    const char *service;
    const char *attribute;
};
constexpr ImService kImServices[] = {
    {"AIM", "X-AIM"},         {"Jabber", "X-JABBER"}, {"ICQ", "X-ICQ"},     {"MSN", "X-MSN"},
    {"Yahoo", "X-YAHOO"},     {"GaduGadu", "X-GADUGADU"}, {"Skype", "X-SKYPE"}, {"Google Talk", "X-GOOGLE-TALK"},
    {"Groupwise", "X-GROUPWISE"},
};
// The writer compares its attribute name with this array by address, not by content, so the name
// has to be taken from here and not from an equal literal. The reader compares content.
const char kOtherIm[] = "X-CORVANE-IM";
const char kServiceParam[] = "X-CORVANE-SERVICE";
const char kLabelParam[] = "X-CORVANE-LABEL";
const char kTypeParam[] = "X-CORVANE-TYPE";
// Dates: the anniversary has the desktop's own attribute.
const char kAnniversary[] = "X-EVOLUTION-ANNIVERSARY";
const char kOtherDate[] = "X-CORVANE-DATE";

QString text(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// Prepares the values of a parameter for comparison with the tables. A value may itself be a comma
// list, so "work, voice" becomes WORK and VOICE. The list belongs to the attribute and is not
// freed here.
QStringList paramValues(EVCardAttribute *attr, const char *name)
{
    QStringList out;
    for (GList *l = e_vcard_attribute_get_param(attr, name); l; l = l->next)
        for (const QString &v : text(static_cast<const char *>(l->data)).split(QLatin1Char(',')))
            out << v.trimmed().toUpper();
    return out;
}

QString firstParam(EVCardAttribute *attr, const char *name)
{
    GList *l = e_vcard_attribute_get_param(attr, name);
    return l ? text(static_cast<const char *>(l->data)) : QString();
}

QStringList values(EVCardAttribute *attr)
{
    QStringList out;
    for (GList *l = e_vcard_attribute_get_values(attr); l; l = l->next)
        out << text(static_cast<const char *>(l->data));
    return out;
}

// A row is ruled out by one of its values missing on the card, while extra values on the card do
// no harm.
QString typeFromParams(EVCardAttribute *attr, const TypeRow *rows, size_t count)
{
    const QStringList present = paramValues(attr, EVC_TYPE);
    const TypeRow *best = nullptr;
    for (size_t i = 0; i < count; ++i) {
        bool all = true;
        for (const char *t : rows[i].vcardTypes)
            all = all && present.contains(QLatin1String(t));
        if (all && rows[i].vcardTypes.size() > 0 && (!best || rows[i].vcardTypes.size() > best->vcardTypes.size()))
            best = &rows[i];
    }
    return QString::fromLatin1((best ? best : &rows[count - 1])->type);
}

void addParam(EVCardAttribute *attr, const char *name, const QString &value)
{
    e_vcard_attribute_add_param_with_value(attr, e_vcard_attribute_param_new(name), value.toUtf8().constData());
}

// The reverse of typeFromParams. "work fax" becomes the TYPE values WORK and FAX; a type without a
// row, say "school", goes whole into X-CORVANE-TYPE; an empty type adds nothing.
void addTypeParams(EVCardAttribute *attr, const QString &type, const TypeRow *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (type != QLatin1String(rows[i].type))
            continue;
        for (const char *t : rows[i].vcardTypes)
            addParam(attr, EVC_TYPE, QLatin1String(t));
        // Returns even if the row had no values, so "other" of a URL does not end up as a private
        // parameter.
        return;
    }
    // A type of the truth the card has no word for.
    if (!type.isEmpty())
        addParam(attr, kTypeParam, type);
}

// Accepts 1980-05-17 and 19800517, with or without a time behind them, by cutting to the first 10
// or 8 characters. A value in neither form, such as a birthday without a year, gives an invalid
// date.
QDate parseDate(const QString &value)
{
    QString v = value.trimmed();
    QDate date = QDate::fromString(v.left(10), Qt::ISODate);
    if (!date.isValid())
        date = QDate::fromString(v.left(8), QStringLiteral("yyyyMMdd"));
    return date;
}

// Calendar dates of the contacts are days: midnight in the user's zone.
QVariant dateValue(const QString &value)
{
    const QDate date = parseDate(value);
    return date.isValid() ? QVariant(QDateTime(date, QTime(0, 0), Kx::localTimeZone())) : QVariant();
}

// The day is taken in the user's zone, the one dateValue built it in. Midnight of 17 May two hours
// east of UTC is 22:00 on 16 May in UTC, so without the conversion a value that comes back in UTC
// would lose a day.
QString dateText(const QVariant &value)
{
    const QDateTime when = value.toDateTime();
    return when.isValid() ? when.toTimeZone(Kx::localTimeZone()).date().toString(Qt::ISODate) : QString();
}

bool isEmptyValue(const QVariant &v)
{
    return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()) ||
           (v.typeId() == QMetaType::QByteArray && v.toByteArray().isEmpty());
}

// Joins what there is of first, middle and last name, so Ann and Lee give "Ann Lee" without a
// double space. A contact with none of them goes by its company, which may itself be empty.
QString composedName(const QVariantMap &record)
{
    QStringList parts;
    for (const char *p : {"first name", "middle name", "last name"})
        if (const QString s = record.value(QLatin1String(p)).toString(); !s.isEmpty())
            parts << s;
    if (parts.isEmpty())
        return record.value(QStringLiteral("company name")).toString();
    return parts.join(QLatin1Char(' '));
}

QVariantMap childRecord(const char *entity)
{
    return {{ISyncRecordEntityNameKey, QLatin1String(entity)}};
}

} // namespace

// IMs and dates have loops of their own and no row in the table, so they are added by hand.
// PimBridge uses these names as the contact record's link properties: a relationship missing here
// would be neither linked on push nor read on pull.
QStringList contactChildRelationships()
{
    QStringList out;
    for (const ChildField &f : kChildFields)
        out << QLatin1String(f.relationship);
    out << QStringLiteral("IMs") << QStringLiteral("dates");
    return out;
}

// Children come out grouped by relationship and, within one, in card order; PimBridge pairs them
// with stored identifiers by that position. A card with no mapped values still gives a tree, which
// holds just the entity name.
std::optional<PimRecordTree> contactFromVCard(const QByteArray &vcardText)
{
    if (!vcardText.trimmed().startsWith("BEGIN:VCARD"))
        return std::nullopt;
    auto vcard = adopt(e_vcard_new_from_string(vcardText.constData()));
    if (!vcard)
        return std::nullopt;
    PimRecordTree tree;
    tree.record.insert(ISyncRecordEntityNameKey, kContact);
    GList *attributes = e_vcard_get_attributes(vcard.get());
    for (const ContactField &f : kContactFields) {
        EVCardAttribute *attr = e_vcard_get_attribute(vcard.get(), f.attribute);
        if (!attr)
            continue;
        QVariant value;
        if (f.kind == ValueKind::Binary) {
            GList *decoded = e_vcard_attribute_get_values_decoded(attr);
            if (decoded) {
                auto *data = static_cast<GString *>(decoded->data);
                // Built with the length, since picture data may contain zero bytes.
                value = QByteArray(data->str, qsizetype(data->len));
            }
        } else {
            const QStringList parts = values(attr);
            // A plain value with an unescaped semicolon arrives split, so "rent;food" comes as two
            // values and is joined again. A component beyond the end of a short value gives an
            // empty string.
            const QString v = f.component < 0 ? parts.join(QLatin1Char(';')) : parts.value(f.component);
            value = f.kind == ValueKind::Date ? dateValue(v) : QVariant(v);
        }
        if (!isEmptyValue(value))
            tree.record.insert(QLatin1String(f.property), value);
    }
    for (const ChildField &f : kChildFields) {
        for (GList *l = attributes; l; l = l->next) {
            auto *attr = static_cast<EVCardAttribute *>(l->data);
            if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attr), f.attribute) != 0)
                continue;
            QVariantMap child = childRecord(f.entity);
            const QStringList parts = values(attr);
            qsizetype i = 0;
            bool any = false;
            for (const char *name : f.values) {
                // The position advances for skipped names too. In ;;1 Main St;Springfield the two
                // empty names use up the first two values, and "street" then meets "1 Main St".
                const QString v = parts.value(i++);
                if (*name && !v.isEmpty()) {
                    child.insert(QLatin1String(name), v);
                    any = true;
                }
            }
            if (!any)
                continue;
            if (f.types) {
                const QString ours = firstParam(attr, kTypeParam);
                child.insert(QStringLiteral("type"), ours.isEmpty() ? typeFromParams(attr, f.types, f.typeCount) : ours);
            }
            if (f.hasLabel)
                if (const QString label = firstParam(attr, kLabelParam); !label.isEmpty())
                    child.insert(QStringLiteral("label"), label);
            tree.children << PimChild{QLatin1String(f.relationship), child};
        }
    }
    for (GList *l = attributes; l; l = l->next) {
        auto *attr = static_cast<EVCardAttribute *>(l->data);
        const QByteArray name = QByteArray(e_vcard_attribute_get_name(attr)).toUpper();
        QString service;
        for (const ImService &s : kImServices)
            if (name == s.attribute)
                service = QLatin1String(s.service);
        if (name == kOtherIm)
            service = firstParam(attr, kServiceParam);
        if (service.isEmpty())
            continue;
        const QString user = values(attr).value(0);
        if (user.isEmpty())
            continue;
        QVariantMap child = childRecord("com.apple.contacts.IM");
        child.insert(QStringLiteral("service"), service);
        child.insert(QStringLiteral("user"), user);
        child.insert(QStringLiteral("type"), typeFromParams(attr, kPlaceTypes, std::size(kPlaceTypes)));
        tree.children << PimChild{QStringLiteral("IMs"), child};
    }
    for (GList *l = attributes; l; l = l->next) {
        auto *attr = static_cast<EVCardAttribute *>(l->data);
        const QByteArray name = QByteArray(e_vcard_attribute_get_name(attr)).toUpper();
        if (name != kAnniversary && name != kOtherDate)
            continue;
        const QVariant value = dateValue(values(attr).value(0));
        if (!value.isValid())
            continue;
        QVariantMap child = childRecord("com.apple.contacts.Date");
        child.insert(QStringLiteral("type"), name == kAnniversary ? QStringLiteral("anniversary") : firstParam(attr, kTypeParam));
        child.insert(QStringLiteral("value"), value);
        tree.children << PimChild{QStringLiteral("dates"), child};
    }
    // The names may come as separate values or as one comma list, so both are taken apart; a group
    // named twice is kept once.
    if (EVCardAttribute *categories = e_vcard_get_attribute(vcard.get(), EVC_CATEGORIES))
        for (const QString &c : values(categories))
            for (const QString &name : c.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!tree.containers.contains(name.trimmed()))
                    tree.containers << name.trimmed();
    return tree;
}

// Works on a parsed copy of `existing`: display name, structured attributes, plain ones, children,
// groups. A mapped property the record lacks is cleared from the card, so the caller must pass the
// whole contact and not just what changed.
QByteArray vcardFromContact(const PimRecordTree &contact, const QByteArray &existing)
{
    GObjectPtr<EVCard> vcard;
    if (!existing.isEmpty())
        vcard = adopt(e_vcard_new_from_string(existing.constData()));
    if (!vcard)
        vcard = adopt(e_vcard_new());
    const QVariantMap &r = contact.record;

    // The display name follows the names unless the user wrote one of
    // their own.
    QString previousComposed;
    if (!existing.isEmpty())
        if (const auto before = contactFromVCard(existing))
            previousComposed = composedName(before->record);
    EVCardAttribute *fn = e_vcard_get_attribute(vcard.get(), EVC_FN);
    const QString currentFn = fn ? values(fn).join(QLatin1Char(';')) : QString();
    // With the old names Ann and Lee, a display name "Ann Lee" counts as composed and turns into
    // "Ann Ray" when the last name changes to Ray. "Annie" differs from the composed name and
    // stays.
    if (!fn || currentFn.isEmpty() || currentFn == previousComposed) {
        e_vcard_remove_attributes(vcard.get(), nullptr, EVC_FN);
        EVCardAttribute *attr = e_vcard_attribute_new(nullptr, EVC_FN);
        e_vcard_attribute_add_value(attr, composedName(r).toUtf8().constData());
        e_vcard_append_attribute(vcard.get(), attr);
    }

    // Structured attributes: replace our components, keep the others.
    QMap<QByteArray, QStringList> structured;
    for (const ContactField &f : kContactFields) {
        if (f.component < 0)
            continue;
        // The card's values are loaded once per attribute, so the later rows of N change the same
        // list instead of starting from the card again. For Lee;Ann;;Dr.; and a new first name Eve
        // the list ends as Lee;Eve;;Dr.; with the prefix untouched.
        if (!structured.contains(f.attribute)) {
            EVCardAttribute *attr = e_vcard_get_attribute(vcard.get(), f.attribute);
            structured.insert(f.attribute, attr ? values(attr) : QStringList());
        }
        QStringList &parts = structured[f.attribute];
        while (parts.size() <= f.component)
            parts << QString();
        parts[f.component] = r.value(QLatin1String(f.property)).toString();
    }
    for (auto it = structured.cbegin(); it != structured.cend(); ++it) {
        e_vcard_remove_attributes(vcard.get(), nullptr, it.key().constData());
        QStringList parts = it.value();
        // N has five components, whatever of them are empty.
        while (it.key() == "N" && parts.size() < 5)
            parts << QString();
        // ORG is dropped when no component is left, while N is written even if empty.
        if (it.key() != "N" && std::all_of(parts.cbegin(), parts.cend(), [](const QString &p) { return p.isEmpty(); }))
            continue;
        EVCardAttribute *attr = e_vcard_attribute_new(nullptr, it.key().constData());
        for (const QString &p : parts)
            e_vcard_attribute_add_value(attr, p.toUtf8().constData());
        e_vcard_append_attribute(vcard.get(), attr);
    }
    for (const ContactField &f : kContactFields) {
        if (f.component >= 0)
            continue;
        // Removed before the value is looked at, so a property gone from the record goes from the
        // card too.
        e_vcard_remove_attributes(vcard.get(), nullptr, f.attribute);
        const QVariant value = r.value(QLatin1String(f.property));
        if (isEmptyValue(value))
            continue;
        EVCardAttribute *attr = e_vcard_attribute_new(nullptr, f.attribute);
        if (f.kind == ValueKind::Binary) {
            const QByteArray data = value.toByteArray();
            // The encoding has to be set first: the library encodes the bytes by the attribute's
            // ENCODING when they are added.
            addParam(attr, EVC_ENCODING, QStringLiteral("b"));
            e_vcard_attribute_add_value_decoded(attr, data.constData(), int(data.size()));
        } else {
            const QString v = f.kind == ValueKind::Date ? dateText(value) : value.toString();
            e_vcard_attribute_add_value(attr, v.toUtf8().constData());
        }
        e_vcard_append_attribute(vcard.get(), attr);
    }

    // Children: an attribute that reads back as the same child keeps its
    // own parameters; the rest are written anew.
    const std::optional<PimRecordTree> before = existing.isEmpty() ? std::nullopt : contactFromVCard(existing);
    // Looks for an attribute that would read back as exactly `child`. Whole records are compared,
    // so a changed type or label counts as much as a changed number. The result is a copy, because
    // the originals are removed further down, and so this has to run before that removal. Null
    // tells the caller to build a new attribute.
    auto keptAttribute = [&](const char *attrName, const QVariantMap &child) -> EVCardAttribute * {
        if (!before)
            return nullptr;
        for (GList *l = e_vcard_get_attributes(vcard.get()); l; l = l->next) {
            auto *attr = static_cast<EVCardAttribute *>(l->data);
            if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attr), attrName) != 0)
                continue;
            // Read this one attribute alone.
            auto single = adopt(e_vcard_new());
            e_vcard_append_attribute(single.get(), e_vcard_attribute_copy(attr));
            GCharPtr singleText(e_vcard_to_string(single.get(), EVC_FORMAT_VCARD_30));
            const auto read = contactFromVCard(QByteArray(singleText.get()));
            if (read && read->children.size() == 1 && read->children.first().record == child)
                return e_vcard_attribute_copy(attr);
        }
        return nullptr;
    };
    QList<EVCardAttribute *> children;
    for (const ChildField &f : kChildFields) {
        for (const QVariantMap &child : contact.childrenOf(QLatin1String(f.relationship))) {
            EVCardAttribute *attr = keptAttribute(f.attribute, child);
            if (!attr) {
                attr = e_vcard_attribute_new(nullptr, f.attribute);
                // Skipped names are written as empty values, so the later components stay in
                // position.
                for (const char *name : f.values)
                    e_vcard_attribute_add_value(attr, *name ? child.value(QLatin1String(name)).toString().toUtf8().constData() : "");
                if (f.types)
                    addTypeParams(attr, child.value(QStringLiteral("type")).toString(), f.types, f.typeCount);
                if (f.hasLabel && !child.value(QStringLiteral("label")).toString().isEmpty())
                    addParam(attr, kLabelParam, child.value(QStringLiteral("label")).toString());
            }
            children << attr;
        }
    }
    for (const QVariantMap &child : contact.childrenOf(QStringLiteral("IMs"))) {
        const QString service = child.value(QStringLiteral("service")).toString();
        // A service not in the table keeps this name and is stored as a parameter. Case is
        // ignored, so "jabber" goes to X-JABBER and reads back as "Jabber".
        const char *attrName = kOtherIm;
        for (const ImService &s : kImServices)
            if (service.compare(QLatin1String(s.service), Qt::CaseInsensitive) == 0)
                attrName = s.attribute;
        EVCardAttribute *attr = keptAttribute(attrName, child);
        if (!attr) {
            attr = e_vcard_attribute_new(nullptr, attrName);
            e_vcard_attribute_add_value(attr, child.value(QStringLiteral("user")).toString().toUtf8().constData());
            addTypeParams(attr, child.value(QStringLiteral("type")).toString(), kPlaceTypes, std::size(kPlaceTypes));
            if (attrName == kOtherIm)
                addParam(attr, kServiceParam, service);
        }
        children << attr;
    }
    for (const QVariantMap &child : contact.childrenOf(QStringLiteral("dates"))) {
        const QString type = child.value(QStringLiteral("type")).toString();
        const char *attrName = type == QLatin1String("anniversary") ? kAnniversary : kOtherDate;
        EVCardAttribute *attr = e_vcard_attribute_new(nullptr, attrName);
        e_vcard_attribute_add_value(attr, dateText(child.value(QStringLiteral("value"))).toUtf8().constData());
        if (attrName == kOtherDate && !type.isEmpty())
            addParam(attr, kTypeParam, type);
        children << attr;
    }
    // From here the old attributes may go, as the ones to keep have been copied. The collected
    // ones are then appended in the contact's order within each relationship, and the reader
    // returns them in that order.
    for (const ChildField &f : kChildFields)
        e_vcard_remove_attributes(vcard.get(), nullptr, f.attribute);
    for (const ImService &s : kImServices)
        e_vcard_remove_attributes(vcard.get(), nullptr, s.attribute);
    for (const char *name : {kOtherIm, kAnniversary, kOtherDate})
        e_vcard_remove_attributes(vcard.get(), nullptr, name);
    for (EVCardAttribute *attr : children)
        e_vcard_append_attribute(vcard.get(), attr);

    e_vcard_remove_attributes(vcard.get(), nullptr, EVC_CATEGORIES);
    if (!contact.containers.isEmpty()) {
        EVCardAttribute *attr = e_vcard_attribute_new(nullptr, EVC_CATEGORIES);
        for (const QString &group : contact.containers)
            e_vcard_attribute_add_value(attr, group.toUtf8().constData());
        e_vcard_append_attribute(vcard.get(), attr);
    }
    // A card made here has no version yet. Unlike append, add puts the attribute at the front.
    if (!e_vcard_get_attribute(vcard.get(), EVC_VERSION)) {
        EVCardAttribute *attr = e_vcard_attribute_new(nullptr, EVC_VERSION);
        e_vcard_attribute_add_value(attr, "3.0");
        e_vcard_add_attribute(vcard.get(), attr);
    }
    return QByteArray(GCharPtr(e_vcard_to_string(vcard.get(), EVC_FORMAT_VCARD_30)).get());
}

} // namespace Kx::Pim
