// A program inside a bundle, for the tests: prints what it finds of its own
// bundle, one "key: value" line each.
#include "Bundle.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void print(const char *key, const QString &value)
{
    std::printf("%s: %s\n", key, qUtf8Printable(value));
}

QString contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QStringLiteral("<none>");
}

int gMarker = 0;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const Kx::Bundle main = Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.test.unbundled"),
                                                            QStringLiteral("Unbundled"));
    print("identifier", main.identifier());
    print("path", main.path());
    const std::optional<Kx::Bundle> own = Kx::Bundle::forAddress(&gMarker);
    print("own", own ? own->path() : QStringLiteral("<none>"));
    print("which", contentsOf(main.pathForResource(QStringLiteral("Which"), QStringLiteral("txt"))));
    print("text", main.localizedString(QStringLiteral("Probe")));
    return 0;
}
