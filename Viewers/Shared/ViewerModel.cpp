/*
 * Describes a one-entity object model as a property list for Kx::ObjectModel to build, and quotes
 * fields for comma-separated export.
 */
#include "ViewerModel.h"

#include "KxNSStringExtensions.h"

#include <QVariantList>
#include <QVariantMap>

std::shared_ptr<Kx::ObjectModel> makeViewerModel(const QString &entityName,
                                                 const QList<QPair<const char *, Kx::AttributeType>> &attributes,
                                                 Kx::ObjectModel::ObjectFactory factory)
{
    QVariantList list;
    for (const auto &[name, type] : attributes)
        list.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("type"), int(type)}});
    const QVariantMap plist{
        {QStringLiteral("entities"),
         QVariantList{QVariantMap{{QStringLiteral("name"), entityName}, {QStringLiteral("attributes"), list}}}}};
    auto model = Kx::ObjectModel::fromPropertyList(plist);
    if (!model.isOk())
        return nullptr;
    // The factory is registered only on a model that was built; a failure has already returned
    // null.
    model.value()->registerClass(entityName, std::move(factory));
    return model.value();
}

// The text say "hi" becomes "say ""hi""", and an empty value becomes a bare pair of quotes.
QString csvField(const QString &value)
{
    return QLatin1Char('"') + KxNSStringExtensions::escapeQuotesForCSV(value) + QLatin1Char('"');
}
