#pragma once

#include <ObjectModel.h>

#include <memory>

// The note model: the object model file with the entity classes registered.
namespace ScribletModel {

inline constexpr char kModelFileName[] = "Scriblet.objectmodel";

Kx::Result<std::shared_ptr<Kx::ObjectModel>> load(const QString &path);

} // namespace ScribletModel
