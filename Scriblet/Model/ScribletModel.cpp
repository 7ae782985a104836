/*
 * Loads the object model file, checks that it has the entities this code relies on, and ties each
 * to a factory for its C++ class.
 */
#include "ScribletModel.h"

#include "ManualCategory.h"
#include "Memo.h"
#include "SmartCategory.h"

namespace ScribletModel {

Kx::Result<std::shared_ptr<Kx::ObjectModel>> load(const QString &path)
{
    auto model = Kx::ObjectModel::fromFile(path);
    if (!model)
        return model;
    // Checked before any class is registered: the first name missing, in this order, ends the load
    // with an error that names it.
    for (const char *entity : {"Category", "SmartCategory", "ManualCategory", "Memo"})
        if (!model.value()->entity(QString::fromLatin1(entity)))
            return Kx::Result<std::shared_ptr<Kx::ObjectModel>>::failure(
                Kx::ObjectModelMalformed, QStringLiteral("The note model lacks the entity %1.").arg(entity));
    model.value()->registerClass(QStringLiteral("Category"), [] { return std::make_unique<Category>(); });
    model.value()->registerClass(QStringLiteral("SmartCategory"), [] { return std::make_unique<SmartCategory>(); });
    model.value()->registerClass(QStringLiteral("ManualCategory"), [] { return std::make_unique<ManualCategory>(); });
    model.value()->registerClass(QStringLiteral("Memo"), [] { return std::make_unique<Memo>(); });
    return model;
}

} // namespace ScribletModel
