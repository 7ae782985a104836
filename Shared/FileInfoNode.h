#pragma once

#include "KeyedArchive.h"
#include "KxFileInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class KxFileInfoFilter;

// A tree of items built on demand: a folder node lists its folder once, on
// the first question about its children, and keeps that list. A copyable
// value; copies share the filter.
class FileInfoNode
{
public:
    FileInfoNode() = default;
    explicit FileInfoNode(const KxFileInfo &info);
    // As above, with the children listed at once and `child` reused for
    // the entry equal to its item.
    FileInfoNode(const KxFileInfo &info, const FileInfoNode &child);

    static FileInfoNode fileInfoNodeWithFileInfo(const KxFileInfo &info);
    static FileInfoNode fileInfoNodeWithPath(const QString &path);

    // The alias target (a new item on every call) for an alias, else the
    // item itself.
    KxFileInfo fileInfo() const;
    KxFileInfo unaliasedFileInfo() const;
    // Nothing for a node that is no folder.
    std::optional<QList<FileInfoNode>> children() const;
    int numChildren() const;
    QString name() const;
    QString path() const;
    QString resolvedPath() const;
    bool isAlias() const;
    bool isFile() const;
    bool isFolder() const;
    // A node for the parent folder holding this node among its children.
    FileInfoNode parent() const;
    std::optional<FileInfoNode> findWithName(const QString &name) const;
    // Ignored for a node that is no folder; handed to children built so far.
    void setFolderContentsFilter(std::shared_ptr<KxFileInfoFilter> filter);

    // Only for folder nodes: the new item's node, appended to the children.
    std::optional<FileInfoNode> createFile(const QString &name, const QByteArray &contents,
                                           const QVariantMap &attributes);
    std::optional<FileInfoNode> createFolder(const QString &name);

    // Keyed coding: the path under "Item Path", the children built so far
    // under "Children".
    Kx::ArchivedObject encodeWithCoder() const;
    static FileInfoNode initWithCoder(const Kx::ArchivedObject &coder);

private:
    void buildChildren(const FileInfoNode *child) const;
    std::optional<FileInfoNode> adopt(const std::optional<KxFileInfo> &item);

    std::optional<KxFileInfo> _info;
    mutable std::optional<QList<FileInfoNode>> _children;
    std::shared_ptr<KxFileInfoFilter> _folderContentsFilter;
    bool _isAlias = false;
};
