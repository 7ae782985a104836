#pragma once

#include <ObjectContext.h>
#include <StoreCoordinator.h>

#include <memory>

class Category;
class ManualCategory;
class Memo;
class SmartCategory;

// The note model over an in-memory store (or a file), with the entity
// classes registered as the application registers them.
struct ModelFixture {
    ModelFixture();
    explicit ModelFixture(Kx::PersistentStore::Type type, const QString &path);

    static std::shared_ptr<Kx::ObjectModel> model();

    ManualCategory *manualCategory(const QString &title, int position = 1000);
    SmartCategory *smartCategory(const QString &title);
    Memo *memo(const QString &text, Category *category = nullptr);

    std::shared_ptr<Kx::StoreCoordinator> coordinator;
    Kx::PersistentStore *store = nullptr;
    std::unique_ptr<Kx::ObjectContext> context;
};
