#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class KxTechSupportHelperWindowController;
class QMenuBar;

// The Help menu's "Contact Technical Support…": offers the support web
// page, or gathers a report about this computer with the suite's logs and
// preferences and sends it to the support service. Main thread only.
class KxTechSupportHelper : public QObject
{
    Q_OBJECT
public:
    KxTechSupportHelper(const QStringList &logFiles, const QStringList &prefsFiles, QObject *parent = nullptr);
    ~KxTechSupportHelper() override;

    // A text of the "TechSupportHelper" table by key, with its default.
    static QString text(const char *key);

    void setLogFilesToGather(const QStringList &paths) { _logFilesToGather = paths; }
    void addLogFileToGather(const QString &path) { _logFilesToGather.append(path); }
    void setPrefsFilesToGather(const QStringList &paths) { _prefsPathToGather = paths; }
    const QStringList &logFilesToGather() const { return _logFilesToGather; }
    // Where the log list comes from when the item is chosen (the handheld
    // users change while the program runs); none keeps the list as set.
    void setLogFilesSource(std::function<QStringList()> source) { mLogFilesSource = std::move(source); }

    // Appends a separator and the item to the last menu of the bar.
    void addSupportMenu(QMenuBar *mainMenu);
    void contactTechSupportAction();
    void showSupportWindow();
    KxTechSupportHelperWindowController *windowController() const { return _mainWindowController.get(); }

private:
    std::unique_ptr<KxTechSupportHelperWindowController> _mainWindowController;
    QStringList _logFilesToGather;
    QStringList _prefsPathToGather;
    std::function<QStringList()> mLogFilesSource;
};
