#include "BluetoothProtocolServer.h"

#include "BluetoothObject.h"

namespace Kx {

BluetoothProtocolServer::BluetoothProtocolServer(BluetoothObject &object, std::function<void()> terminate)
    : mObject(object), mTerminate(std::move(terminate))
{
}

void BluetoothProtocolServer::UnregisterForChannelNotification()
{
    mObject.unregisterForChannelNotification();
}

void BluetoothProtocolServer::TerminateBluetoothThread()
{
    if (mTerminate)
        mTerminate();
}

void BluetoothProtocolServer::SetDelegate()
{
    // The channel's events always go to the object; nothing to re-aim.
}

bool BluetoothProtocolServer::BluetoothChannelOpened()
{
    return mObject.hasBluetoothChannel();
}

} // namespace Kx
