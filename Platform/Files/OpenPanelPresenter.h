#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Kx {

// What an open panel is asked to let the user choose.
struct OpenPanelRequest {
    QString prompt;          // the text of the default button
    QString startFolder;
    bool canChooseFolders = true;
    bool canChooseFiles = false;
    bool canCreateFolders = true;
    bool resolvesAliases = true;
    bool allowsMultipleSelection = false;
    QStringList allowedFileTypes;   // extensions without the dot; empty: any

    friend bool operator==(const OpenPanelRequest &, const OpenPanelRequest &) = default;
};

// Runs open panels. Programs install one that shows a real dialog; tests
// install one that answers. Used on the main thread only.
class OpenPanelPresenter
{
public:
    virtual ~OpenPanelPresenter() = default;
    // The chosen paths, or nothing when the user cancelled.
    virtual std::optional<QStringList> runModal(const OpenPanelRequest &request) = 0;

    // The installed presenter, or null. Not owned.
    static OpenPanelPresenter *current();
    // Installs `presenter` (not owned; null removes it) and answers the one
    // it replaces.
    static OpenPanelPresenter *install(OpenPanelPresenter *presenter);
};

} // namespace Kx
