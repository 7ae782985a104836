#pragma once

#include "SetupAssistantUI.h"
#include "SetupEngineUI.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>

class KxSetupAssistantEngine;

class QFrame;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

// The setup-assistant window: an optional intro page, then each assistant's
// page inside a box, with the run's assistants listed beside it (the first
// 15, each with a bullet, its name and an install mark). At most one exists
// in the process. It owns its engine and deletes itself (later) once
// closed. Main thread only.
class KxSetupWindowController : public QObject, public SetupAssistantUI, public SetupEngineUI
{
    Q_OBJECT
public:
    enum class Intro { Show, Skip };
    // What runModalWithTimeout() answers after OK.
    static constexpr int kModalOK = 1;
    static constexpr int kRows = 15;

    static bool isRunning();
    static KxSetupWindowController *runningWindow();
    // Makes the window for the engine; while one exists, answers that one
    // and drops the new engine.
    static KxSetupWindowController *setupWindowControllerWithEngine(std::unique_ptr<KxSetupAssistantEngine> engine,
                                                                   Intro intro = Intro::Show);
    // Cancels the run of the window that exists, if any, and closes it
    // (a HotSync is starting).
    static void cancelSetup();
    // The code a cancelled or timed-out modal run answers.
    static int abortedResult();

    ~KxSetupWindowController() override;

    QDialog *window() const { return mWindow; }
    KxSetupAssistantEngine *engine() const { return m_Engine.get(); }

    // Runs the window modally and closes it; after `seconds` without a user
    // action (0: never) the run is cancelled. Answers kModalOK after OK,
    // else abortedResult().
    int runModalWithTimeout(int seconds);
    // *flag becomes true when the window closes; it must outlive the window.
    void setNotifyOnClose(bool *flag) { notifyOnClose = flag; }
    // Shows the window (not modally), centred.
    void showWindow();
    void close();
    void cancelAndClose() { _cancelSetupAndClose(); }

    // The buttons.
    void continueSetup();
    void goBack();
    void closeSetup();

    void enableAssistant(bool willInstall) override;
    void showProgress(bool show, const QString &message) override;

    // The countdown line's text, for the curious (tests among them).
    QString autoDismissLine() const;
    bool isDone() const { return done; }

private:
    KxSetupWindowController(std::unique_ptr<KxSetupAssistantEngine> engine, Intro intro);

    void buildWindow();
    void awakeFromNib();
    void updateButtons();
    void updateStatus();
    void resetAutoDismissTimer();
    void autoDismiss();
    void _cancelSetupAndClose();
    void confirmCloseAlertDidEnd(bool closeChosen);
    void abortModal();
    void setBullet(const QString &image);
    bool introShown() const;

    QPointer<QDialog> mWindow;
    QPushButton *goBackButton = nullptr;
    QPushButton *continueButton = nullptr;
    QPushButton *configManuallyButton = nullptr;
    QFrame *assistantView = nullptr;
    QLabel *messageText = nullptr;
    QLabel *autoDismissText = nullptr;
    QWidget *introView = nullptr;
    QLabel *summaryText = nullptr;
    QProgressBar *progress = nullptr;
    QList<QLabel *> bullets;
    QList<QLabel *> texts;
    QList<QLabel *> status;

    std::unique_ptr<KxSetupAssistantEngine> m_Engine;
    bool *notifyOnClose = nullptr;
    bool mIsModal = false;
    QTimer *autoDismissTimer = nullptr;
    int32_t autoDismissSeconds = 0;
    std::chrono::nanoseconds autoDismissTimerStart{0};
    bool needToCancel = false;
    bool confirmCloseShowing = false;
    QPointer<QMessageBox> mConfirmSheet;
    bool showIntro = true;
    bool done = false;
    bool mClosed = false;
};
