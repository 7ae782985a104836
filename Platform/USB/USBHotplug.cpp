/*
 * Watches for USB devices coming and going on a thread that runs libusb's events, and reports
 * those the filter accepts as signals in the thread this object lives in. start() registers the
 * callback and starts the thread; the destructor deregisters, joins the thread and then closes the
 * context, which that thread uses until it ends.
 */
#include "USBHotplug.h"

#include <libusb.h>

namespace Kx {

namespace {

int onHotplugEvent(libusb_context *context, libusb_device *device, libusb_hotplug_event event, void *self)
{
    return USBHotplug::callback(context, device, int(event), self);
}

} // namespace

USBHotplug::USBHotplug(Filter accept, QObject *parent)
    : QObject(parent), mAccept(std::move(accept))
{
}

USBHotplug::~USBHotplug()
{
    if (mRunning.exchange(false)) {
        // Deregistering wakes the event thread so it sees mRunning.
        libusb_hotplug_deregister_callback(mContext, mHandle);
        mThread.join();
    }
    if (mContext)
        libusb_exit(mContext);
}

bool USBHotplug::start()
{
    if (libusb_init(&mContext) != 0) {
        mContext = nullptr;
        return false;
    }
    // The context stays set on this and the later failure; the destructor closes it.
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return false;
    const int result = libusb_hotplug_register_callback(
        mContext, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        &onHotplugEvent, this, &mHandle);
    if (result != LIBUSB_SUCCESS)
        return false;
    // Set before the thread starts, or its loop could end at once.
    mRunning = true;
    mThread = std::thread([this] {
        while (mRunning) {
            timeval wait{1, 0};
            libusb_handle_events_timeout_completed(mContext, &wait, nullptr);
        }
    });
    return true;
}

int USBHotplug::callback(libusb_context *, libusb_device *device, int event, void *self)
{
    auto *hotplug = static_cast<USBHotplug *>(self);
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return 0;
    if (!hotplug->mAccept || !hotplug->mAccept(descriptor.idVendor, descriptor.idProduct))
        return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        // The reference keeps `device` valid until the queued signal is delivered, and is held on
        // until the device leaves.
        libusb_ref_device(device);
        QMetaObject::invokeMethod(hotplug, [hotplug, device, descriptor] {
            emit hotplug->deviceArrived(device, descriptor.idVendor, descriptor.idProduct);
        }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(hotplug, [hotplug, device] {
            emit hotplug->deviceLeft(device);
            // Dropped only after deviceLeft has been emitted, so directly connected slots still
            // get a valid pointer.
            libusb_unref_device(device);
        }, Qt::QueuedConnection);
    }
    // Returning 0 keeps the callback registered with libusb.
    return 0;
}

} // namespace Kx
