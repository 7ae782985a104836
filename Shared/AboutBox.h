#pragma once

#include <QDialog>

class QLabel;
class QTextBrowser;
class QTimer;

// The About window with its slowly scrolling credits. One exists at a time;
// closing it drops it, so the next sharedInstance() starts afresh. Main
// thread only.
class AboutBox : public QDialog
{
    Q_OBJECT

public:
    static AboutBox *sharedInstance();
    // For programs whose window shows a fixed name instead of the bundle's
    // (the main application's "Corvane for Palm OS"); set it in main().
    static void setFixedApplicationName(const QString &name);

    void startScrolling();
    void stopScrolling();
    // One tick of the 1/30 s timer.
    void scrollCredits();
    // Holding Control pauses the credits.
    void flagsChanged(Qt::KeyboardModifiers modifiers);

    float scrollLocation() const { return mScrollLocation; }
    float maxScrollHeight() const { return mMaxScrollHeight; }
    float scrollRate() const { return mScrollRate; }
    QString applicationName() const;
    QTextBrowser *creditsView() const { return creditsField; }

    // Where the alternate credits are unpacked: a folder of the user's own.
    static QString tempFolderPath();
    static void removeTempFolder();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    static QString &fixedApplicationName();
    AboutBox();
    ~AboutBox() override;
    void windowDidLoad();
    bool loadAlternateCredits();
    bool loadCredits();

    QLabel *appNameField = nullptr;
    QLabel *copyrightField = nullptr;
    QTextBrowser *creditsField = nullptr;
    QLabel *versionField = nullptr;
    QTimer *scrollTimer = nullptr;
    float mScrollLocation = 0;
    float mMaxScrollHeight = 0;
    float mScrollRate = 1.0f;
};
