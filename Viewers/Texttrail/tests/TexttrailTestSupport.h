/*
 * Gives Texttrail's tests a controller that works on the fixture's own defaults, resources and
 * plain sender list, and that collects error messages instead of presenting them. The controller
 * is created on first use, and reaching for the context or adding a message counts as use. SetUp
 * must have run by then, because the controller is built from the resources and defaults prepared
 * there.
 */
#pragma once

#include "ISyncSession.h"
#include "ObjectContext.h"
#include "SMSController.h"
#include "SMSSenderList.h"
#include "Timing.h"
#include "ViewerDateFormats.h"
#include "ViewerTestFixture.h"

#include <memory>

class TestSMSController : public SMSController
{
public:
    using SMSController::SMSController;
    QStringList errors;

protected:
    void presentError(const QString &message) override { errors.append(message); }
};

class TexttrailFixture : public ViewerTest::Fixture
{
protected:
    void SetUp() override
    {
        ViewerTest::Fixture::SetUp();
        Kx::UserDefaults &d = defaultsFor(QStringLiteral("com.kestrix.corvane.sms"));
        d.setObject(QStringLiteral("%m/%d/%Y"), ViewerDateFormats::kShortDateFormatKey);
        d.setObject(QStringLiteral("%H:%M:%S"), ViewerDateFormats::kTimeFormatKey);
        mResources = ViewerTest::makeResources(QStringLiteral(TEXTTRAIL_RESOURCES), QStringLiteral("SMS"));
    }
    void TearDown() override
    {
        /* The controller was given a plain pointer to the defaults, so it goes before the base
           fixture is torn down. */
        mController.reset();
        ViewerTest::Fixture::TearDown();
    }
    TestSMSController &controller()
    {
        if (!mController) {
            mController = std::make_unique<TestSMSController>(mResources, mDefaults.get());
            mController->setSenderList(&mSenders);
        }
        return *mController;
    }
    Kx::ObjectContext &context() { return *controller().managedObjectContext(); }
    SMSMO *addMessage(const QVariantMap &values)
    {
        auto *message = context().insertNewObject<SMSMO>(SMSMO::kEntityName);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            message->setValueForKey(it.value(), it.key());
        return message;
    }

    Kx::Timing::ScopedScale mFast{0.01};
    QString mResources;
    SMSPlainSenderList mSenders;
    /* Declared after the sender list, whose address it holds, so that it is destroyed first. */
    std::unique_ptr<TestSMSController> mController;
};
