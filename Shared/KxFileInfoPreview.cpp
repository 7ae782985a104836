// The parts of KxFileInfo that need Qt Gui and Widgets.

#include "KxFileInfo.h"

#include "OpenPanelPresenter.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>

namespace {

// The size in pixels of the fallback icon only; a readable image comes back at its own size.
constexpr int kPreviewSide = 128;

// The panel programs get when they installed none.
class FileDialogPresenter : public Kx::OpenPanelPresenter
{
public:
    std::optional<QStringList> runModal(const Kx::OpenPanelRequest &request) override
    {
        QFileDialog dialog(nullptr, QString(), request.startFolder);
        // QFileDialog has no mode that picks either a file or a folder, so files win when a
        // request allows both.
        dialog.setFileMode(request.canChooseFiles ? QFileDialog::ExistingFile : QFileDialog::Directory);
        QFileDialog::Options options;
        if (request.canChooseFolders && !request.canChooseFiles)
            options |= QFileDialog::ShowDirsOnly;
        if (!request.resolvesAliases)
            options |= QFileDialog::DontResolveSymlinks;
        // This option is what keeps the user from making folders in the dialog.
        if (!request.canCreateFolders)
            options |= QFileDialog::ReadOnly;
        dialog.setOptions(options);
        if (!request.prompt.isEmpty())
            dialog.setLabelText(QFileDialog::Accept, request.prompt);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.selectedFiles();
    }
};

} // namespace

QImage KxFileInfo::preview() const
{
    if (!exists())
        return QImage();
    if (isFile()) {
        QImageReader reader(itsPath);
        // Applies the orientation stored with the image, which QImageReader ignores by default.
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            const QImage image = reader.read();
            if (!image.isNull())
                return image;
        }
    }
    // Also reached by a file that looked readable but failed to decode.
    const QIcon icon = QFileIconProvider().icon(QFileInfo(itsPath));
    // An icon may yield a smaller pixmap than asked for, so the result is scaled to exactly 128 by
    // 128.
    return icon.pixmap(kPreviewSide, kPreviewSide).toImage().scaled(kPreviewSide, kPreviewSide);
}

std::optional<KxFileInfo> KxFileInfo::chooseFolderWithPrompt(const QString &prompt, const QString &startFolderPath)
{
    Kx::OpenPanelRequest request;
    request.prompt = prompt;
    request.startFolder = startFolderPath;
    // Must live until runModal returns, because the pointer used below may refer to it.
    FileDialogPresenter fallback;
    Kx::OpenPanelPresenter *presenter = Kx::OpenPanelPresenter::current();
    const std::optional<QStringList> chosen = (presenter ? presenter : &fallback)->runModal(request);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return fileInfoWithPath(chosen->first());
}

std::optional<KxFileInfo> KxFileInfo::chooseFolderWithPrompt(const QString &prompt, const KxFileInfo &startFolder)
{
    return chooseFolderWithPrompt(prompt, startFolder.path());
}
