/*
 * Lets tests drive the real Calltrail controller while they watch or replace its contacts with the
 * outside. The fixture prepares fixed date formats and the resources, and builds the controller
 * only when a test first asks for it, directly or through the context or addCall. Overridden hooks
 * gather errors in a list, let a test step in just before a mingle, and let it take over the
 * writing of an export. Dropping the controller and asking again gives a new one on the same
 * resources and defaults, which is how a restart is played.
 */
#pragma once

#include "CalltrailController.h"
#include "ISyncSession.h"
#include "ObjectContext.h"
#include "Timing.h"
#include "ViewerDateFormats.h"
#include "ViewerTestFixture.h"

#include <QStringList>

#include <functional>
#include <memory>

// Calltrail's controller with its errors recorded instead of shown.
class TestCalltrailController : public CalltrailController
{
public:
    using CalltrailController::CalltrailController;
    QStringList errors;
    std::function<void(ISyncSession &)> beforeMingle;
    std::function<QString(const QString &, const QByteArray &)> writer;

protected:
    void presentError(const QString &message) override { errors.append(message); }
    void willMingle(ISyncSession &session) override
    {
        if (beforeMingle)
            beforeMingle(session);
    }
    QString writeExportFile(const QString &path, const QByteArray &bytes) override
    {
        // Without a replacement writer the export really goes to disk.
        return writer ? writer(path, bytes) : CalltrailController::writeExportFile(path, bytes);
    }
};

class CalltrailFixture : public ViewerTest::Fixture
{
protected:
    void SetUp() override
    {
        ViewerTest::Fixture::SetUp();
        Kx::UserDefaults &d = defaultsFor(QStringLiteral("com.kestrix.corvane.calltrail"));
        d.setObject(QStringLiteral("%m/%d/%Y"), ViewerDateFormats::kShortDateFormatKey);
        d.setObject(QStringLiteral("%H:%M:%S"), ViewerDateFormats::kTimeFormatKey);
        d.setObject(QStringLiteral("%m/%d/%Y %H:%M"), ViewerDateFormats::kShortTimeDateFormatKey);
        mResources = ViewerTest::makeResources(QStringLiteral(CALLTRAIL_RESOURCES), QStringLiteral("Calltrail"));
    }
    void TearDown() override
    {
        // The controller holds a plain pointer to the defaults, so it has to go before the base
        // class takes them down.
        mController.reset();
        ViewerTest::Fixture::TearDown();
    }

    TestCalltrailController &controller()
    {
        if (!mController)
            mController = std::make_unique<TestCalltrailController>(mResources, mDefaults.get());
        return *mController;
    }
    void reopen() { mController.reset(); }
    Kx::ObjectContext &context() { return *controller().managedObjectContext(); }

    CallMO *addCall(const QVariantMap &values)
    {
        auto *call = context().insertNewObject<CallMO>(CallMO::kEntityName);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            call->setValueForKey(it.value(), it.key());
        return call;
    }

    Kx::Timing::ScopedScale mFast{0.01};
    QString mResources;
    std::unique_ptr<TestCalltrailController> mController;
};
