/*
 * Models a folder as a tree of check marks over its subfolders and database files. Each folder is
 * read from disk the first time its children are needed, and the list is then kept. A mark set on
 * one item travels down to its children and up through its ancestors, and pathArray collects the
 * result.
 */
#include "FileSystemItem.h"

#include <QDir>
#include <QFileInfo>

FileSystemItem::FileSystemItem(const QString &relativePath, FileSystemItem *parent)
    : mRelativePath(relativePath)
    , mParent(parent)
{
}

QString FileSystemItem::fullPath() const
{
    if (!mParent)
        return mRelativePath;
    // Built from the parents at each call: a root "/tmp/a" and a child "x.prc" give
    // "/tmp/a/x.prc".
    return mParent->fullPath() + QLatin1Char('/') + mRelativePath;
}

void FileSystemItem::buildChildren()
{
    if (mBuilt)
        return;
    // Set before the folder test, so files too are examined just once; later changes on disk go
    // unnoticed.
    mBuilt = true;
    const QFileInfo info(fullPath());
    if (!info.isDir())
        return;
    // From here on an empty folder counts 0 children, while a file keeps no list and counts as a
    // leaf.
    mChildren.emplace();
    // Sorted by name: the listing order of Linux file systems is arbitrary.
    const QFileInfoList entries =
        QDir(info.filePath()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A link to a folder could lead back up the tree.
        const bool folder = entry.isDir() && !entry.isSymLink();
        const QString extension = entry.suffix().toLower();
        if (folder || (!entry.isDir() && (extension == QLatin1String("prc") || extension == QLatin1String("pdb"))))
            mChildren->push_back(std::make_unique<FileSystemItem>(entry.fileName(), this));
    }
}

int FileSystemItem::numberOfChildren()
{
    buildChildren();
    return mChildren ? int(mChildren->size()) : kLeaf;
}

bool FileSystemItem::isLeaf()
{
    return numberOfChildren() == kLeaf;
}

FileSystemItem *FileSystemItem::childAtIndex(int index)
{
    buildChildren();
    if (!mChildren || index < 0 || size_t(index) >= mChildren->size())
        return nullptr;
    return (*mChildren)[size_t(index)].get();
}

int FileSystemItem::indexOfChild(const FileSystemItem *child)
{
    buildChildren();
    if (!mChildren)
        return -1;
    for (size_t i = 0; i < mChildren->size(); ++i) {
        if ((*mChildren)[i].get() == child)
            return int(i);
    }
    return -1;
}

void FileSystemItem::removeChild(const FileSystemItem *item)
{
    buildChildren();
    if (!mChildren || !item)
        return;
    for (auto it = mChildren->begin(); it != mChildren->end(); ++it) {
        // Matches by name, not by address. The erase destroys the child, so a caller that passed
        // that very child must not use it afterwards.
        if ((*it)->relativePath() == item->relativePath()) {
            mChildren->erase(it);
            return;
        }
    }
}

void FileSystemItem::setState(int state)
{
    mState = state;
    const int children = numberOfChildren();
    // Each child calls back with -1, so this item recounts during the loop: marking two unmarked
    // children takes it from mixed to 1.
    if (children != 0 && (state == 0 || state == 1)) {
        for (int i = 0; i < children; ++i)
            (*mChildren)[size_t(i)]->setState(state);
    }
    if (children > 0 && state == -1) {
        bool allOn = true;
        bool allOff = true;
        for (const auto &child : *mChildren) {
            allOn = allOn && child->state() == 1;
            allOff = allOff && child->state() == 0;
        }
        mState = allOn ? 1 : (allOff ? 0 : -1);
    }
    // The -1 only asks for a recount and is not passed down, which ends the recursion at the root.
    if (mParent)
        mParent->setState(-1);
}

QStringList FileSystemItem::pathArray()
{
    // A folder with children is judged by them alone, so a mixed one yields just its marked parts.
    if (numberOfChildren() > 0) {
        QStringList paths;
        for (const auto &child : *mChildren)
            paths += child->pathArray();
        return paths;
    }
    return mState == 1 ? QStringList{fullPath()} : QStringList{};
}
