#pragma once

// The notes application with its window, for the window tests: an alert
// answerer and one launch on its own defaults.
#include "nightwick_AppDelegate.h"

#include "InferenceCore.h"
#include "Memo.h"

#include <KxAlertPresenter.h>
#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <functional>
#include <memory>

// Answers every alert: message boxes with the button of the given text (or
// the first), any other dialog through `dialogs` (or by rejecting it).
class Answerer
{
public:
    explicit Answerer(QString answer = QStringLiteral("No Thanks")) : answer(std::move(answer))
    {
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, [this](QDialog *d) {
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                seen.append(box->text());
                QStringList texts;
                for (QAbstractButton *button : box->buttons())
                    texts << button->text();
                buttons.append(texts);
                defaults.append(box->defaultButton() ? box->defaultButton()->text() : QString());
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == this->answer) {
                        button->click();
                        return;
                    }
                box->buttons().constFirst()->click();
                return;
            }
            if (dialogs)
                dialogs(d);
            else
                d->reject();
        });
    }
    ~Answerer() { QObject::disconnect(mConnection); }

    QString answer;
    QStringList seen;
    QList<QStringList> buttons;
    QStringList defaults;
    std::function<void(QDialog *)> dialogs;

private:
    QMetaObject::Connection mConnection;
};

struct WindowRun {
    explicit WindowRun(int layoutStyle = 0) : defaults(QStringLiteral("com.kestrix.scriblet"))
    {
        if (layoutStyle) {
            defaults.setObject(true, QStringLiteral("Allow Custom Layouts"));
            defaults.setObject(layoutStyle, QStringLiteral("Layout Style"));
        }
        nightwick_AppDelegate::Environment environment;
        environment.resourcesPath = QStringLiteral(SCRIBLET_RESOURCES);
        environment.syncSchemaBundlePath = QStringLiteral(SCRIBLET_SYNC_SCHEMA);
        environment.defaults = &defaults;
        environment.showsWindow = true;
        delegate = std::make_unique<nightwick_AppDelegate>(environment);
        EXPECT_TRUE(delegate->init());
        EXPECT_TRUE(delegate->applicationDidFinishLaunching());
        delegate->window()->resize(900, 600);
        QApplication::processEvents();
        // What the launch asked (the user guide) is not the tests' business.
        answers.seen.clear();
        answers.buttons.clear();
        answers.defaults.clear();
    }
    ~WindowRun()
    {
        delegate->tearDown();
        InferenceCore::resetDefaultCore();
    }
    nightwick_AppDelegate &app() { return *delegate; }
    // A save starts a sync, which saves what changes meanwhile: a test
    // that needs changes unsaved waits for it to end.
    void settle()
    {
        app()._waitUntilDoneSyncing();
        QApplication::processEvents();
        app()._waitUntilDoneSyncing();
    }
    Memo *note(const QString &title, const QString &text, Category *category)
    {
        Memo *memo = app().createNewMemoWithKind(Memo::TextKind, title, category);
        memo->setString(text);
        return memo;
    }
    void show(Category *category)
    {
        app().managedObjectContext()->processPendingChanges();
        app().reloadCategories();
        ASSERT_TRUE(app().selectCategory(category));
        QApplication::processEvents();
    }
    QAction *viewItem(const QString &title)
    {
        for (QAction *item : app().viewMenu()->actions())
            if (item->text() == title)
                return item;
        return nullptr;
    }

    Answerer answers;
    Kx::UserDefaults defaults;
    std::unique_ptr<nightwick_AppDelegate> delegate;
};

