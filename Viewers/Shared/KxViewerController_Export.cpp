// The comma-separated export: rows gathered on the main thread, written by
// the worker atomically.
#include "KxViewerController.h"

#include "AtomicFile.h"
#include "KxAlertPresenter.h"
#include "Timing.h"
#include "ViewerStrings.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QTimer>

using namespace std::chrono_literals;

void KxViewerController::handleExport()
{
    // The panel deletes itself on closing and the guarded pointer then becomes null, so a set
    // pointer means that a panel is still open.
    if (mExportPanel)
        return;
    auto *panel = new QFileDialog(mWindow);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The accessory needs the panel's own layout.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDefaultSuffix(QStringLiteral("csv"));
    panel->setNameFilter(QStringLiteral("CSV (*.csv)"));
    panel->setLabelText(QFileDialog::Accept, viewerString(QStringLiteral("Export")));
    panel->selectFile(viewerString(mTraits.exportDefaultName));
    if (offersSelectedExport()) {
        auto *accessory = new QWidget(panel);
        auto *row = new QHBoxLayout(accessory);
        auto *group = new QButtonGroup(accessory);
        auto *all = new QRadioButton(viewerString(QStringLiteral("All")), accessory);
        auto *selected = new QRadioButton(viewerString(QStringLiteral("Selected")), accessory);
        all->setObjectName(QStringLiteral("exportAll"));
        selected->setObjectName(QStringLiteral("exportSelected"));
        // The button ids are the export types themselves, 0 for all and 1 for selected, so the
        // click handler can store the id as it comes. The choice is kept and is preselected when
        // the next panel opens.
        group->addButton(all, 0);
        group->addButton(selected, 1);
        (mExportType == 0 ? all : selected)->setChecked(true);
        connect(group, &QButtonGroup::idClicked, this, [this](int id) { mExportType = id; });
        row->addWidget(all);
        row->addWidget(selected);
        row->addStretch();
        // The accessory goes into a new last row of the panel's grid, across all its columns.
        if (auto *grid = qobject_cast<QGridLayout *>(panel->layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    } else {
        // An earlier choice of "selected" must not carry over to a panel that has no buttons to
        // show or change it.
        mExportType = 0;
    }
    panel->setWindowModality(mWindow ? Qt::WindowModal : Qt::ApplicationModal);
    // The type is read when the file is chosen, not when the panel opens, so the last button
    // clicked counts.
    connect(panel, &QFileDialog::fileSelected, this,
            [this](const QString &path) { exportToFile(path, mExportType != 0); });
    mExportPanel = panel;
    panel->open();
}

void KxViewerController::exportToFile(const QString &path, bool selected)
{
    // This returns before anything is written, so the panel can close and a scripting caller is
    // not held up by the export. With this object as the timer's context, the call is dropped if
    // the controller is destroyed first.
    QTimer::singleShot(Kx::Timing::scaled(100ms), this, [this, path, selected] { exportAfterDelay(path, selected); });
}

void KxViewerController::exportAfterDelay(const QString &path, bool selected)
{
    // Trying again by timer leaves the main thread free for the worker that is running. The
    // records are gathered only after the wait, so the export takes the selection as it is then,
    // not as it was at the request.
    if (isOccupied()) {
        QTimer::singleShot(Kx::Timing::scaled(250ms), this,
                           [this, path, selected] { exportAfterDelay(path, selected); });
        return;
    }
    exportRecords(recordsForExport(selected), path);
}

QByteArray KxViewerController::encodeExportText(const QString &text)
{
    // One character above 0xFF changes the encoding of the whole text. "é" (0x00E9) alone is
    // written as the single byte E9; with a "€" (0x20AC) anywhere, the file begins with FF FE, "é"
    // becomes E9 00 and "€" becomes AC 20.
    const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (latin1)
        return text.toLatin1();
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

bool KxViewerController::exportRecords(const QList<Kx::ManagedObject *> &records, const QString &path)
{
    // The worker never reads the context or the contact caches: every line
    // is made here first.
    QStringList lines{dataString(nullptr)};
    for (Kx::ManagedObject *record : records) {
        const QString line = dataString(record);
        if (!line.isEmpty())
            lines.append(line);
    }
    startProgress(viewerStringWithEllipsis(QStringLiteral("Exporting%C")));
    mProgress.setMinMaxValue(records.isEmpty() ? 0 : 1, int(records.size()));
    QString failure;
    // The locals can be captured by reference because runWorker() returns only after the thread
    // has been joined; for the same reason the failure text can be read right after it.
    runWorker([&] {
        QString text;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                setProgressIndicatorValue(int(i));
            text += lines.at(i);
            text += QLatin1Char('\n');
        }
        failure = writeExportFile(path, encodeExportText(text));
    });
    stopProgress();
    if (failure.isEmpty())
        return true;
    QString message = viewerString(QStringLiteral("The export could not be written to \"%1\": %2"));
    // Both values go in with one call, so a "%2" that happens to be in the path is not taken for
    // the second placeholder.
    presentError(message.arg(path, failure));
    return false;
}

QString KxViewerController::writeExportFile(const QString &path, const QByteArray &bytes)
{
    const auto written = Kx::writeFileAtomically(path, bytes);
    if (written.isOk())
        return {};
    // An empty text means success to exportRecords(), so a failure that brings no message needs
    // one made up here.
    return written.message().isEmpty() ? QStringLiteral("unknown error") : written.message();
}
