#include "KxDovErudController.h"
#include "KxDovErudControllerSettingsState_p.h"
#include "KxDovErudScripting.h"

#include "BusNames.h"
#include "LogFunctions.h"

bool KxDovErudController::startScriptingServer()
{
    SettingsState &state = settingsState();
    if (state.scriptingServer && state.scriptingServer->isServing())
        return true;
    if (!state.scriptingObject)
        state.scriptingObject = new KxDovErudScripting(this, this);
    auto server = std::make_unique<Kx::BusServer>(Kx::busNameFor(QLatin1String(KxDovErudScripting::kBusName)));
    // Served from the main thread: every property reads or changes windows
    // and the model.
    if (!server->serveOnCurrentThread(state.scriptingObject, QDBusConnection::ExportAllProperties)) {
        // A second copy of the application leaves the name to the first.
        Log("scripting not available: %s", qUtf8Printable(server->errorString()));
        return false;
    }
    state.scriptingObject->setBusConnection(server->connection());
    state.scriptingServer = std::move(server);
    return true;
}
