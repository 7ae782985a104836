/*
 * Makes shared relationships and describes one as a single line ending in a line break, with its
 * target names joined by commas.
 */
#include "KxRelationship.h"

#include "Format.h"

std::shared_ptr<KxRelationship> KxRelationship::relationship()
{
    return std::make_shared<KxRelationship>();
}

QString KxRelationship::description() const
{
    return Kx::format(QStringLiteral("%@ (Target: %@ Ordinality: %@) Field Name = %@\n"), mName,
                      mTargetEntityNames.join(QStringLiteral(", ")),
                      mOrdinality != 0 ? QStringLiteral("many to many") : QStringLiteral("one to many"), mFieldName);
}
