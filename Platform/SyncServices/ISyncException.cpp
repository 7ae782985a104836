/*
 * Carries name, reason and details, and builds the what() text last, once the members it joins are
 * set.
 */
#include "ISyncException.h"

ISyncException::ISyncException(QString name, QString reason, QVariantMap userInfo)
    : mName(std::move(name)), mReason(std::move(reason)), mUserInfo(std::move(userInfo)),
      mWhat((mName + QStringLiteral(": ") + mReason).toUtf8())
{
}
