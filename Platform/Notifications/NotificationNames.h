#pragma once

// Where desktop alerts go on the session bus.
namespace Kx::Notifications {

// The desktop's notification service.
inline constexpr char kService[] = "org.freedesktop.Notifications";
inline constexpr char kPath[] = "/org/freedesktop/Notifications";
inline constexpr char kInterface[] = "org.freedesktop.Notifications";

// Capabilities of the service that alerts depend on.
inline constexpr char kActionsCapability[] = "actions";
inline constexpr char kBodyMarkupCapability[] = "body-markup";

// The action key of the first button; the others are "1", "2", ...
inline constexpr char kDefaultAction[] = "default";

// NotificationClosed's reasons.
enum CloseReason : unsigned { Expired = 1, Dismissed = 2, ClosedByCall = 3, Undefined = 4 };

// The menu-bar item's stand-in for a service without actions: a name
// format (see Kx::busNameFor) and the protocol it serves there.
inline constexpr char kMenuBarAlertName[] = "com.kestrix.corvane.palmos.menubar-%@";
inline constexpr char kMenuBarAlertProtocol[] = "MenuBarAlertProtocol";
// ShowAlert's dictionary.
inline constexpr char kAlertIdentifierKey[] = "Identifier";
inline constexpr char kAlertTitleKey[] = "Title";
inline constexpr char kAlertTextKey[] = "Text";
inline constexpr char kAlertButtonsKey[] = "Buttons";
// AlertAnswered's button of an alert closed without one.
inline constexpr int kAlertClosedButton = -1;

} // namespace Kx::Notifications
