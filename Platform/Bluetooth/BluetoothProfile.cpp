/*
 * Passes BlueZ's calls on one registration to the owning BluetoothObject, adding the channel
 * number that registration stands for. No connection state is kept here; the owner decides whether
 * a channel is taken.
 */
#include "BluetoothProfile.h"

#include "BluetoothObject.h"

#include <QDBusMessage>

#include <fcntl.h>

namespace Kx {

BluetoothProfile::BluetoothProfile(BluetoothObject &owner, uint8_t channelID, QString path)
    : mOwner(owner), mChannelID(channelID), mPath(std::move(path))
{
}

void BluetoothProfile::Release()
{
    mOwner.profileReleased(mChannelID);
}

void BluetoothProfile::NewConnection(const QDBusObjectPath &device, const QDBusUnixFileDescriptor &fd,
                                     const QVariantMap &)
{
    // The message's copy of the descriptor goes with the message: keep one
    // of our own.
    const int descriptor = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    // An invalid descriptor goes on as -1. A refusal answers BlueZ with a D-Bus error instead of
    // the normal empty reply.
    if (!mOwner.newRFCOMMChannelOpened(message().service(), device.path(), descriptor, mChannelID))
        sendErrorReply(QStringLiteral("org.bluez.Error.Rejected"), QStringLiteral("Connection rejected"));
}

void BluetoothProfile::RequestDisconnection(const QDBusObjectPath &)
{
    mOwner.disconnectionRequested(mChannelID);
}

} // namespace Kx
