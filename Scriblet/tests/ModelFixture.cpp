/*
 * Builds the object stack a test works on: the model is loaded from the resources, a coordinator
 * takes it, one store is added, and the context comes last. The makers insert into that context
 * without saving, so a test that needs stored state saves it itself.
 */
#include "ModelFixture.h"

#include "ManualCategory.h"
#include "Memo.h"
#include "ScribletModel.h"
#include "SmartCategory.h"

#include <gtest/gtest.h>

std::shared_ptr<Kx::ObjectModel> ModelFixture::model()
{
    auto model = ScribletModel::load(QStringLiteral(SCRIBLET_RESOURCES "/Scriblet.objectmodel"));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in this function or in a constructor.
    EXPECT_TRUE(model.isOk()) << model.message().toStdString();
    return model.value();
}

ModelFixture::ModelFixture() : ModelFixture(Kx::PersistentStore::Type::InMemory, {}) {}

ModelFixture::ModelFixture(Kx::PersistentStore::Type type, const QString &path)
    : coordinator(std::make_shared<Kx::StoreCoordinator>(model()))
{
    auto added = coordinator->addPersistentStore(type, path);
    EXPECT_TRUE(added.isOk()) << added.message().toStdString();
    // On failure the store stays null and construction goes on, with the test already marked as
    // failed.
    store = added.isOk() ? added.value() : nullptr;
    context = std::make_unique<Kx::ObjectContext>(coordinator);
}

ManualCategory *ModelFixture::manualCategory(const QString &title, int position)
{
    auto *category = context->insertNewObject<ManualCategory>(QStringLiteral("ManualCategory"));
    category->setTitle(title);
    category->setPosition(position);
    return category;
}

SmartCategory *ModelFixture::smartCategory(const QString &title)
{
    auto *category = context->insertNewObject<SmartCategory>(QStringLiteral("SmartCategory"));
    category->setTitle(title);
    return category;
}

Memo *ModelFixture::memo(const QString &text, Category *category)
{
    auto *memo = context->insertNewObject<Memo>(QStringLiteral("Memo"));
    memo->setString(text);
    // Without a category the link stays unset; no default is chosen here.
    if (category)
        memo->setCategory(category);
    return memo;
}
