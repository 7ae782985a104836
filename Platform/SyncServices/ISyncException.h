#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>

// Everything the sync engine throws. `name` is one of the exception names in
// ISyncConstants.h; callers match on it.
class ISyncException : public std::exception
{
public:
    ISyncException(QString name, QString reason, QVariantMap userInfo = {});

    const QString &name() const { return mName; }
    const QString &reason() const { return mReason; }
    const QVariantMap &userInfo() const { return mUserInfo; }
    const char *what() const noexcept override { return mWhat.constData(); }

private:
    QString mName;
    QString mReason;
    QVariantMap mUserInfo;
    QByteArray mWhat;
};
