/*
 * Builds the window that shows one handheld's sync history and lets the user clear, print or save
 * it. userListChanged refills the pop-up and ends in updateLogContents, which finds the chosen
 * user's file, decodes it, cuts it to its tail, unifies the line ends and fills the view. A user's
 * choice in the pop-up enters the same path at updateLogContents, and so does clearing, once the
 * file has been dealt with. Printing and saving take their text from the view and not from the
 * file, so they cover just the part that is shown.
 */
#include "LogWindowController.h"

#include "AlertPresenter.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxPathLocator.h"
#include "KxNSTextViewExtensions.h"
#include "WindowFrameAutosave.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWidget>

LogWindowController::LogWindowController(KxDovErudController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
{
    mWindow = new QWidget(nullptr, Qt::Window);
    mWindow->setObjectName(QStringLiteral("LogWindow"));
    mWindow->setWindowTitle(tr("Sync History"));
    mWindow->resize(640, 420);
    auto *layout = new QVBoxLayout(mWindow);
    auto *top = new QHBoxLayout;
    mLogUserPopup = new QComboBox;
    mLogUserPopup->setObjectName(QStringLiteral("logUserPopup"));
    top->addWidget(mLogUserPopup);
    top->addStretch();
    layout->addLayout(top);
    mLogTextView = new QTextBrowser;
    mLogTextView->setObjectName(QStringLiteral("logTextView"));
    mLogTextView->setReadOnly(true);
    mLogTextView->setOpenExternalLinks(true);
    mLogTextView->setLineWrapMode(QTextEdit::NoWrap);
    layout->addWidget(mLogTextView);
    auto *buttons = new QHBoxLayout;
    auto *clear = new QPushButton(tr("Clear"));
    auto *print = new QPushButton(tr("Print"));
    auto *save = new QPushButton(tr("Save"));
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(print);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(clear, &QPushButton::clicked, this, &LogWindowController::clearLogAction);
    connect(print, &QPushButton::clicked, this, &LogWindowController::printLog);
    connect(save, &QPushButton::clicked, this, &LogWindowController::saveLog);
    // activated fires for a choice the user makes, not for changes made in code, so refilling the
    // pop-up does not read a log for each step; userListChanged loads the log once itself.
    connect(mLogUserPopup, &QComboBox::activated, this, &LogWindowController::updateLogContents);
    // The autosave object becomes a child of the window and goes with it. It comes after resize
    // because 640 by 420 is the size it centres when no stored frame can be used.
    new WindowFrameAutosave(mWindow, QStringLiteral("synclog"));
    // This comes last because it uses both the pop-up and the text view.
    userListChanged();
}

LogWindowController::~LogWindowController()
{
    // The window has no parent widget to delete it. Should it be gone already, the QPointer is
    // null and the delete does nothing.
    delete mWindow;
}

void LogWindowController::showLog()
{
    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();
}

void LogWindowController::userListChanged()
{
    mLogUserPopup->clear();
    if (mController && mController->model())
        mLogUserPopup->addItems(mController->model()->handheldNames());
    const QString current = mController ? mController->getCurrentUsername() : QString();
    // Filling an empty combo box selects its first entry, so a current name that is not in the
    // list leaves the first handheld selected.
    const int index = mLogUserPopup->findText(current, Qt::MatchExactly);
    if (index >= 0)
        mLogUserPopup->setCurrentIndex(index);
    updateLogContents();
}

QString LogWindowController::selectedLogPath() const
{
    // The index is -1 while the pop-up holds no names; callers take the empty path as "no log".
    if (mLogUserPopup->currentIndex() < 0)
        return {};
    return KxPathLocator::sharedPathLocator()->logFilePathForHandheldWithName(mLogUserPopup->currentText());
}

QString LogWindowController::decodeLog(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The UTF-16 decoder takes the byte order from the mark and drops the mark from the text.
        QStringDecoder decoder(QStringDecoder::Utf16);
        return decoder(bytes);
    }
    return QString::fromUtf8(bytes);
}

QString LogWindowController::shownPart(const QString &log)
{
    if (log.size() <= kMaximumShownCharacters)
        return log;
    // With 204,810 characters start is 10. If the first line end from there is an LF at index 14,
    // the result begins at index 15 and holds 204,795 characters.
    qsizetype start = log.size() - kMaximumShownCharacters;
    // Our logs end their lines in LF, older ones in CR: either starts a line.
    for (qsizetype i = start; i < log.size(); ++i) {
        if (log.at(i) == QLatin1Char('\r') || log.at(i) == QLatin1Char('\n')) {
            // CR LF counts as one line end; stopping after the CR would make the shown text open
            // with an empty line.
            if (log.at(i) == QLatin1Char('\r') && i + 1 < log.size() && log.at(i + 1) == QLatin1Char('\n'))
                ++i;
            return log.mid(i + 1);
        }
    }
    // A tail without a line end is one long line, so it is shown cut in the middle rather than not
    // at all.
    return log.mid(start);
}

QList<double> LogWindowController::tabStopsInPoints()
{
    return {225, 275, 325, 375, 550, 725};
}

void LogWindowController::updateLogContents()
{
    // Clearing first means that a missing or unreadable file leaves an empty view, not the log of
    // the user chosen before.
    mLogTextView->clear();
    const QString path = selectedLogPath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QString text = shownPart(decodeLog(file.readAll()));
    // Lines end in CR; the view breaks paragraphs at LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Lone CRs must come after the CR LF pairs, or each pair would turn into two line breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    mLogTextView->setPlainText(text);

    QTextOption option = mLogTextView->document()->defaultTextOption();
    QList<QTextOption::Tab> tabs;
    // A point is 1/72 inch: at 96 dpi the factor is 4/3, which puts the first stop, 225 points, at
    // 300 pixels.
    const double pixelsPerPoint = mLogTextView->logicalDpiX() / 72.0;
    for (double point : tabStopsInPoints())
        tabs.append(QTextOption::Tab(point * pixelsPerPoint, QTextOption::LeftTab));
    option.setTabs(tabs);
    mLogTextView->document()->setDefaultTextOption(option);
    KxNSTextViewExtensions::setupHyperlinks(mLogTextView);
    mLogTextView->moveCursor(QTextCursor::End);
    mLogTextView->ensureCursorVisible();
}

void LogWindowController::clearLogAction()
{
    const int answer = AlertPresenter::shared().runAlert(
        {tr("Clear Sync History"), tr("Do you really want to permanently clear the history file?"),
         {tr("OK"), tr("Cancel")}, Alert::Style::Critical});
    // The answer is the index of the button in the list above, so anything but 0, "OK", leaves the
    // file alone.
    if (answer != 0)
        return;
    const QString path = selectedLogPath();
    if (path.isEmpty())
        return;
    // Removal needs write access to the folder, emptying needs it for the file, so the second can
    // still work where the first fails.
    if (!QFile::remove(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.close();
    }
    // Reading the file again, rather than just emptying the view, keeps the log on show if it
    // could be neither removed nor emptied.
    updateLogContents();
}

void LogWindowController::printLog()
{
    QPrinter printer;
    printer.setDocName(printJobTitle(mLogTextView));
    QPrintDialog dialog(&printer, mWindow);
    dialog.setWindowModality(Qt::WindowModal);
    if (AlertPresenter::shared().exec(&dialog) == QDialog::Accepted)
        mLogTextView->print(&printer);
}

QString LogWindowController::proposedSaveName() const
{
    QString name = mWindow->windowTitle();
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    return name + QStringLiteral(".txt");
}

bool LogWindowController::saveLogToPath(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result of write is not needed here: QSaveFile remembers a write error, commit then
    // returns false, and a file already at the path stays as it was.
    file.write(mLogTextView->toPlainText().toUtf8());
    return file.commit();
}

void LogWindowController::saveLog()
{
    QFileDialog dialog(mWindow, tr("Save"), QDir::homePath() + QStringLiteral("/Desktop/") + proposedSaveName());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setWindowModality(Qt::WindowModal);
    if (AlertPresenter::shared().exec(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // A failed save is not reported.
    (void)saveLogToPath(dialog.selectedFiles().first());
}

QString printJobTitle(const QWidget *view)
{
    if (!view)
        return {};
    // Comparing the class name spares this code the view's type. The log view does not match, so
    // its print job is named after its window.
    if (QString::fromLatin1(view->metaObject()->className()).compare(QLatin1String("StoreWebView"), Qt::CaseInsensitive)
        == 0)
        return QCoreApplication::translate("LogWindowController", "The Corvane Store");
    return view->window() ? view->window()->windowTitle() : QString();
}
