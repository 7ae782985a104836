#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Deep copies of property-list trees that share no storage with the
// original: dictionaries and arrays at every depth are rebuilt, strings and
// data copied, other values copied as they are. Qt's containers already
// copy on write; these give a tree that is detached from the start, so a
// caller may hand it to another thread or change it in place at any depth.
QVariant mutableDeepCopy(const QVariant &value);
QVariantMap mutableDeepCopy(const QVariantMap &dictionary);
QVariantList mutableDeepCopy(const QVariantList &array);
