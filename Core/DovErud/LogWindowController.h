#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class KxDovErudController;
class QComboBox;
class QTextBrowser;
class QWidget;

// The sync log window: a pop-up of handheld users and the chosen user's
// "Sync Log", read only, at most its last 204,800 characters from a line
// start; Clear (after asking), Print and Save as plain text.
//
// Main thread only.
class LogWindowController : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaximumShownCharacters = 204800;

    explicit LogWindowController(KxDovErudController *controller, QObject *parent = nullptr);
    ~LogWindowController() override;

    QWidget *window() const { return mWindow; }
    QTextBrowser *logTextView() const { return mLogTextView; }
    QComboBox *logUserPopup() const { return mLogUserPopup; }

    void showLog();
    void userListChanged();
    void updateLogContents();
    void clearLogAction();
    void printLog();
    // Writes the shown text to `path` (plain text, UTF-8); false when the
    // file cannot be written.
    bool saveLogToPath(const QString &path) const;
    void saveLog();
    // The file name Save proposes: the window title with ":" as "_", and
    // the extension "txt".
    QString proposedSaveName() const;

    // The text of a log as shown: the last kMaximumShownCharacters,
    // starting after the first line end (CR, LF or CR LF) in them when
    // there is one.
    static QString shownPart(const QString &log);
    // Decodes a log file (UTF-16 with a byte-order mark, else UTF-8).
    static QString decodeLog(const QByteArray &bytes);
    // The tab stops in points.
    static QList<double> tabStopsInPoints();

private:
    QString selectedLogPath() const;

    KxDovErudController *mController;
    QPointer<QWidget> mWindow;
    QTextBrowser *mLogTextView = nullptr;
    QComboBox *mLogUserPopup = nullptr;
};

// The print job's name for a view: "The Corvane Store" for the store page,
// else the title of the view's window.
QString printJobTitle(const QWidget *view);
