/*
 * Gives the abstract watcher its destructor, with USBDevice complete here.
 */
#include "USBDeviceWatcher.h"

#include "USBDevice.h"

USBDeviceWatcher::~USBDeviceWatcher() = default;
