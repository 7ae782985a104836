#pragma once

#include "PimBridge.h"

#include <QString>

// The bridge's settings in the suite's shared preferences domain.
struct PimBridgeSettings {
    static constexpr char kDomain[] = "com.kestrix.corvane.palmos";
    static constexpr char kEnabledKey[] = "PIMBridgeEnabled";
    static constexpr char kAddressBookKey[] = "PIMBridgeAddressBook";
    static constexpr char kCalendarKey[] = "PIMBridgeCalendar";
    static constexpr char kTaskListKey[] = "PIMBridgeTaskList";

    bool enabled = true;
    Kx::Pim::PimBridgeSources sources;

    // Missing keys read as on, with the service's default sources.
    static PimBridgeSettings read();
};
