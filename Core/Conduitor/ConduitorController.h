#pragma once

#include "ConduitServer.h"

#include <QObject>

#include <memory>

// The program's delegate: makes the server shortly after start and stops
// it when the program ends.
class ConduitorController : public QObject
{
    Q_OBJECT
public:
    explicit ConduitorController(ConduitServer::Environment environment, QObject *parent = nullptr);
    ~ConduitorController() override;

    // Starts the server half a second after the event loop runs.
    void applicationDidFinishLaunching();
    void applicationShouldTerminate();

    ConduitServer *server() const { return mServer.get(); }

private:
    ConduitServer::Environment mEnvironment;
    std::unique_ptr<ConduitServer> mServer;
};
