// A plug-in bundle for the tests: its principal class, and a count of its
// living objects so a test can tell when the .so may go.
#include "PrincipalClass.h"

#include <QObject>
#include <QString>

namespace {
int gLivingObjects = 0;
}

class KxTestPrincipal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString greeting READ greeting CONSTANT)

public:
    KxTestPrincipal() { ++gLivingObjects; }
    ~KxTestPrincipal() override { --gLivingObjects; }
    QString greeting() const { return QStringLiteral("hello from the plug-in"); }
};

extern "C" __attribute__((visibility("default"))) int kx_test_living_objects()
{
    return gLivingObjects;
}

KX_PRINCIPAL_CLASS(KxTestPrincipal)

#include "TestPlugIn.moc"
