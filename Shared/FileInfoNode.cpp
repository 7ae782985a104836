/*
 * Wraps file items as nodes of a tree that reads folders only when asked. Questions about kind and
 * contents go through fileInfo(), which follows an alias, while name() and path() speak of the
 * item itself. children() fills the cached list through buildChildren(), and the counting and
 * searching methods build on it. The coding methods carry the path and the cached part of the tree
 * to an archived object and back.
 */
#include "FileInfoNode.h"

#include "KxFileInfoFilter.h"
#include "NSPathUtilities.h"

namespace {

const char kItemPathKey[] = "Item Path";
const char kChildrenKey[] = "Children";

} // namespace

FileInfoNode::FileInfoNode(const KxFileInfo &info) : _info(info), _isAlias(info.aliasTarget().has_value()) {}

// The delegated constructor must run first: buildChildren() needs the item and the alias flag to
// find the folder to list.
FileInfoNode::FileInfoNode(const KxFileInfo &info, const FileInfoNode &child) : FileInfoNode(info)
{
    buildChildren(&child);
}

FileInfoNode FileInfoNode::fileInfoNodeWithFileInfo(const KxFileInfo &info)
{
    return FileInfoNode(info);
}

FileInfoNode FileInfoNode::fileInfoNodeWithPath(const QString &path)
{
    return FileInfoNode(KxFileInfo::fileInfoWithPath(path));
}

KxFileInfo FileInfoNode::fileInfo() const
{
    if (!_info)
        return KxFileInfo();
    // The target is looked up anew on every call, while the flag dates from when the node was
    // made. If the target can no longer be found, the alias itself is the answer.
    if (_isAlias) {
        if (std::optional<KxFileInfo> target = _info->aliasTarget())
            return *target;
    }
    return *_info;
}

KxFileInfo FileInfoNode::unaliasedFileInfo() const
{
    return _info.value_or(KxFileInfo());
}

// Const because it only fills the mutable cache. For an alias to a folder it lists the target's
// contents. The list is gathered aside and replaces the old one when complete.
void FileInfoNode::buildChildren(const FileInfoNode *child) const
{
    const KxFileInfo folder = fileInfo();
    QList<FileInfoNode> nodes;
    for (const KxFileInfo &entry : folder.folderContentsWithFilter(_folderContentsFilter.get())) {
        // The given node is taken over as it stands, with its own filter and any children it has
        // already built; a new node for the same entry would lose them.
        if (child && child->_info && child->_info->isEqualToFileInfo(entry)) {
            nodes.append(*child);
            continue;
        }
        FileInfoNode node(entry);
        node._folderContentsFilter = _folderContentsFilter;
        nodes.append(node);
    }
    _children = nodes;
}

std::optional<QList<FileInfoNode>> FileInfoNode::children() const
{
    if (!_children) {
        // A node that is no folder caches nothing, so its kind is asked again on the next call. An
        // empty folder does cache an empty list.
        if (!fileInfo().isFolder())
            return std::nullopt;
        buildChildren(nullptr);
    }
    return _children;
}

int FileInfoNode::numChildren() const
{
    const std::optional<QList<FileInfoNode>> list = children();
    // Zero stands for an empty folder as well as for a node that is no folder; children() tells
    // them apart.
    return list ? int(list->size()) : 0;
}

QString FileInfoNode::name() const
{
    return _info ? _info->name() : QString(QLatin1String(""));
}

QString FileInfoNode::path() const
{
    return _info ? _info->path() : QString();
}

QString FileInfoNode::resolvedPath() const
{
    // For an alias /a/link to /b/docs, path() gives /a/link and this gives /b/docs.
    return fileInfo().path();
}

bool FileInfoNode::isAlias() const
{
    return _isAlias;
}

bool FileInfoNode::isFile() const
{
    return _info && fileInfo().isFile();
}

bool FileInfoNode::isFolder() const
{
    return _info && fileInfo().isFolder();
}

FileInfoNode FileInfoNode::parent() const
{
    // Starts from path(), not resolvedPath(), so the parent of an alias is the folder holding the
    // alias, not the one holding its target.
    const KxFileInfo folder =
        KxFileInfo::fileInfoWithPath(NSPathUtilities::stringByDeletingLastPathComponent(path()));
    FileInfoNode node(folder, *this);
    node.setFolderContentsFilter(_folderContentsFilter);
    return node;
}

std::optional<FileInfoNode> FileInfoNode::findWithName(const QString &name) const
{
    const std::optional<QList<FileInfoNode>> list = children();
    if (!list)
        return std::nullopt;
    // Looks at direct children only; where names differ only in case, the first in list order
    // wins.
    for (const FileInfoNode &node : *list) {
        if (node.name().compare(name, Qt::CaseInsensitive) == 0)
            return node;
    }
    return std::nullopt;
}

void FileInfoNode::setFolderContentsFilter(std::shared_ptr<KxFileInfoFilter> filter)
{
    if (!isFolder())
        return;
    // The filter works when a folder is listed; a list built earlier keeps its entries, and its
    // nodes use the new filter for their own listings.
    _folderContentsFilter = filter;
    if (_children) {
        for (FileInfoNode &child : *_children)
            child._folderContentsFilter = filter;
    }
}

std::optional<FileInfoNode> FileInfoNode::adopt(const std::optional<KxFileInfo> &item)
{
    // Creation may fail and give no item, or give one that is not on disk; the children then stay
    // as they were.
    if (!item || !item->exists())
        return std::nullopt;
    FileInfoNode node(*item);
    node._folderContentsFilter = _folderContentsFilter;
    if (!_children)
        _children = QList<FileInfoNode>();
    _children->append(node);
    return node;
}

std::optional<FileInfoNode> FileInfoNode::createFile(const QString &name, const QByteArray &contents,
                                                     const QVariantMap &attributes)
{
    if (!isFolder())
        return std::nullopt;
    return adopt(fileInfo().createFile(name, contents, attributes));
}

std::optional<FileInfoNode> FileInfoNode::createFolder(const QString &name)
{
    if (!isFolder())
        return std::nullopt;
    return adopt(fileInfo().createFolder(name));
}

Kx::ArchivedObject FileInfoNode::encodeWithCoder() const
{
    Kx::ArchivedObject coder;
    coder.className = QStringLiteral("FileInfoNode");
    coder.classes = {QStringLiteral("FileInfoNode"), QStringLiteral("NSObject")};
    if (_info && !_info->path().isNull())
        coder.fields.insert(QString::fromLatin1(kItemPathKey), _info->path());
    // Encoding never lists a folder: children not yet built are left out, and the decoded node
    // will read them on demand.
    if (_children) {
        QVariantList children;
        for (const FileInfoNode &child : *_children)
            children.append(QVariant::fromValue(child.encodeWithCoder()));
        coder.fields.insert(QString::fromLatin1(kChildrenKey), children);
    }
    return coder;
}

FileInfoNode FileInfoNode::initWithCoder(const Kx::ArchivedObject &coder)
{
    FileInfoNode node;
    const QVariant path = coder.fields.value(QString::fromLatin1(kItemPathKey));
    // A missing path gives an invalid variant and so a node without an item, which answers with an
    // empty name and a null path.
    if (path.typeId() == QMetaType::QString) {
        node._info = KxFileInfo::fileInfoWithPath(path.toString());
        node._isAlias = node._info->aliasTarget().has_value();
    }
    const QVariant children = coder.fields.value(QString::fromLatin1(kChildrenKey));
    if (children.typeId() == QMetaType::QVariantList) {
        QList<FileInfoNode> nodes;
        for (const QVariant &child : children.toList()) {
            if (child.userType() == qMetaTypeId<Kx::ArchivedObject>())
                nodes.append(initWithCoder(child.value<Kx::ArchivedObject>()));
        }
        // Set even when the archived list was empty, so that node will not read its folder again.
        // Without the key the cache stays unset.
        node._children = nodes;
    }
    return node;
}
