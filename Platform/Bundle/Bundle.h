#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

struct QMetaObject;

namespace Kx {

enum BundleError {
    BundleNotFound = 1,
    BundleInfoMalformed = 2,
    BundleNoExecutable = 3,
    BundleLoadFailed = 4,
};

// A bundle: a folder Name.ext holding
//   Contents/Info.plist                  identifier, name, executable, ...
//   Contents/Linux/<CFBundleExecutable>  the program or plug-in .so
//   Contents/Resources/                  resources, and <lang>.lproj/ folders
//                                        with localized ones and *.strings
//   Contents/SharedSupport/, PlugIns/    helper programs, nested bundles
//
// A copyable value; copies share their caches. Resources are looked up in
// the localized folders of the preferred languages first (in their order,
// "ja-JP" trying ja-JP.lproj, ja_JP.lproj, ja.lproj and Japanese.lproj), then
// in Resources itself, then in the development region's folder
// (CFBundleDevelopmentRegion, then en.lproj and English.lproj).
//
// The main bundle of a program without a bundle folder carries only the
// identifier and name its main() gave (see initializeMainBundle).
class Bundle
{
public:
    // An invalid bundle.
    Bundle();

    // Opens the bundle folder at `path`. Fails with BundleNotFound when there
    // is no such folder or it has no Contents folder, and with
    // BundleInfoMalformed when Info.plist exists but is not a dictionary.
    static Result<Bundle> open(const QString &path);

    // The innermost bundle that holds `path` (a file or folder inside it, or
    // the bundle folder itself), or nothing.
    static std::optional<Bundle> containing(const QString &path);

    // The bundle whose executable or plug-in holds the code or data at
    // `address` (found through dladdr), or nothing, for example for code in
    // a shared library outside any bundle.
    static std::optional<Bundle> forAddress(const void *address);

    // The bundle that holds a class's code: `forAddress(&metaObject)`.
    static std::optional<Bundle> forClass(const QMetaObject &metaObject);

    // The process's own bundle. Each program's main() calls
    // initializeMainBundle(); before that, the bundle is the one holding the
    // executable, else one with no identifier named after the executable.
    static Bundle mainBundle();

    // For main(): makes the bundle that holds the running executable the main
    // bundle when it lies in one, else a folderless bundle with this
    // identifier and name. Answers the main bundle.
    static Bundle initializeMainBundle(const QString &identifier, const QString &name);

    // A bundle without a folder: only the two keys.
    static Bundle withIdentity(const QString &identifier, const QString &name);

    bool isValid() const;
    // The bundle folder (absolute, cleaned); empty for a folderless bundle.
    QString path() const;
    QString contentsPath() const;
    QString resourcesPath() const;
    QString sharedSupportPath() const;
    QString builtInPlugInsPath() const;

    // CFBundleIdentifier, or empty.
    QString identifier() const;
    // CFBundleName, else the folder's name without its extension.
    QString name() const;
    QString developmentRegion() const;

    QVariantMap infoDictionary() const;
    QVariant infoValue(const QString &key) const;
    // The value of InfoPlist.strings for the preferred languages, else
    // infoValue(key).
    QVariant localizedInfoValue(const QString &key) const;

    // Contents/Linux/<CFBundleExecutable> when that file exists; empty when
    // the bundle names none, names something that is not a plain file name,
    // or the file is missing.
    QString executablePath() const;

    // The resource `name`.`type` (or just `name` when `type` is empty), in
    // `subfolder` of the resource folders when given; empty when not found.
    QString pathForResource(const QString &name, const QString &type = {}, const QString &subfolder = {}) const;

    // The names of the bundle's localizations (its <lang>.lproj folders).
    QStringList localizations() const;
    // The localization folders searched, in order ("" stands for Resources).
    QStringList searchOrder() const;

    // The text for `key` in table `table` ("Localizable" when empty) of the
    // preferred localizations; when no table has the key, `value` when it is
    // not empty, else the key itself.
    QString localizedString(const QString &key, const QString &value = {}, const QString &table = {}) const;
    // The same lookup without a fallback.
    std::optional<QString> findLocalizedString(const QString &key, const QString &table = {}) const;

    bool operator==(const Bundle &other) const;

private:
    struct Data;
    explicit Bundle(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d;
};

// Makes `bundle` the main bundle for the life of the object, then puts the
// previous one back; for tests.
class ScopedMainBundle
{
public:
    explicit ScopedMainBundle(const Bundle &bundle);
    ~ScopedMainBundle();
    ScopedMainBundle(const ScopedMainBundle &) = delete;
    ScopedMainBundle &operator=(const ScopedMainBundle &) = delete;

private:
    std::optional<Bundle> mPrevious;
};

} // namespace Kx
