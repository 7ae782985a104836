#pragma once

#include "InstallationLayout.h"
#include "TestEnvironment.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The helper programs installed with `cmake --install` (their component
// only) into a prefix of the test's own.
namespace Kx::Test {

// Installs into <test home>/<name>; answers the prefix, or an empty
// string after a failed assertion.
QString installHelpers(const QString &name = QStringLiteral("prefix"));

struct ToolRun {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program with arguments, waiting at most 30 seconds.
ToolRun runTool(const QString &program, const QStringList &arguments = {});

// Writes a bundle folder with the given Info.plist keys and a file in it.
void makeBundle(const QString &path, const QVariantMap &info, const QByteArray &content = "code");

} // namespace Kx::Test
