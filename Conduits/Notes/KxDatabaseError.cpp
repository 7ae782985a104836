/*
 * Renders a store error as text, number first, then message.
 */
#include "KxDatabaseError.h"

#include "Format.h"

QString KxDatabaseError::description() const
{
    return Kx::format(QStringLiteral("KxDatabaseError. Number = %d Message = \"%@\""), mNumber, mMessage);
}
