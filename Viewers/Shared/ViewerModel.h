#pragma once

#include "ObjectModel.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// A viewer's object model: one entity of plain attributes, its objects made
// by the record class's factory. Null when the description is malformed.
std::shared_ptr<Kx::ObjectModel> makeViewerModel(const QString &entityName,
                                                 const QList<QPair<const char *, Kx::AttributeType>> &attributes,
                                                 Kx::ObjectModel::ObjectFactory factory);

// One field of an export line: quoted, quotes doubled, line breaks blank.
QString csvField(const QString &value);
