#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One node of the contents tree of an archive or folder: a folder, or a
// handheld database (extension "prc" or "pdb"), with a check state that
// keeps the tree consistent (0 off, 1 on, -1 mixed).
class FileSystemItem
{
public:
    static constexpr int kLeaf = -1;

    // `relativePath` is the full path for the root, the entry's name below.
    FileSystemItem(const QString &relativePath, FileSystemItem *parent);

    QString relativePath() const { return mRelativePath; }
    FileSystemItem *parent() const { return mParent; }
    QString fullPath() const;

    // kLeaf for an item that is not a folder, else the number of children
    // (listed on first use).
    int numberOfChildren();
    FileSystemItem *childAtIndex(int index);
    int indexOfChild(const FileSystemItem *child);
    // Removes (and destroys) the first child of the item's relative path.
    void removeChild(const FileSystemItem *item);
    bool isLeaf();

    int state() const { return mState; }
    // Sets the state, passes 0 or 1 down to every child and has every
    // ancestor recount itself.
    void setState(int state);

    // The full paths of the marked files below and including this item,
    // depth first.
    QStringList pathArray();

private:
    void buildChildren();

    QString mRelativePath;
    FileSystemItem *mParent = nullptr;
    std::optional<std::vector<std::unique_ptr<FileSystemItem>>> mChildren; // nothing: a leaf
    bool mBuilt = false;
    int mState = 0;
};
