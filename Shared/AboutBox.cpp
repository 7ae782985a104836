#include "AboutBox.h"

#include "CreditsArchive.h"

#include <Bundle.h>
#include <Folders.h>
#include <RtfCodec.h>
#include <Rtfd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>


#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Becomes null by itself when the window is destroyed, so it cannot be left pointing at a deleted
// one.
QPointer<AboutBox> gShared;
// Only its address matters: it lies inside the binary that holds this code, which lets that
// binary's bundle be found.
const char kBundleAnchor = 0;
// Whole-number division gives 33 ms. At one pixel a tick the credits move about 30 pixels a
// second.
constexpr int kTickMilliseconds = 1000 / 30;
constexpr int kRestartMilliseconds = 1500;

Kx::Bundle ownBundle()
{
    const auto bundle = Kx::Bundle::forAddress(&kBundleAnchor);
    return bundle ? *bundle : Kx::Bundle::mainBundle();
}

QString localizedInfoString(const Kx::Bundle &bundle, const QString &key)
{
    const QString localized = bundle.localizedInfoValue(key).toString();
    return localized.isEmpty() ? bundle.infoValue(key).toString() : localized;
}

// Falls back to the numeric user id, so the folder name built from this is never without a user
// part.
QString loginName()
{
    const QByteArray user = qgetenv("USER");
    return user.isEmpty() ? QString::number(::getuid()) : QString::fromLocal8Bit(user);
}

// Gives null when the folder cannot be read or converted. The document has no parent, so the
// caller must hand it to an owner.
std::unique_ptr<QTextDocument> readRtfd(const QString &folder)
{
    const auto package = Kx::Rtfd::readFolder(folder);
    if (!package)
        return nullptr;
    auto document = std::make_unique<QTextDocument>();
    if (!Kx::Rtfd::toDocument(*package, document.get()))
        return nullptr;
    return document;
}

} // namespace

AboutBox *AboutBox::sharedInstance()
{
    if (!gShared) {
        gShared = new AboutBox();
        // Called after the constructor has finished, as it fills the fields made there. Showing
        // the window is left to the caller.
        gShared->windowDidLoad();
    }
    return gShared;
}

AboutBox::AboutBox()
{
    setAttribute(Qt::WA_DeleteOnClose);
    appNameField = new QLabel(this);
    QFont big = appNameField->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    appNameField->setFont(big);
    appNameField->setAlignment(Qt::AlignCenter);
    versionField = new QLabel(this);
    versionField->setAlignment(Qt::AlignCenter);
    creditsField = new QTextBrowser(this);
    creditsField->setOpenExternalLinks(true);
    // The bar is hidden but still holds the scroll position, which the timer sets.
    creditsField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    copyrightField = new QLabel(this);
    copyrightField->setAlignment(Qt::AlignCenter);
    copyrightField->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(appNameField);
    layout->addWidget(versionField);
    layout->addWidget(creditsField, 1);
    layout->addWidget(copyrightField);
    resize(360, 420);

    scrollTimer = new QTimer(this);
    scrollTimer->setInterval(kTickMilliseconds);
    // Qt timers keep firing while a drag or menu runs its own loop, so one
    // timer covers what needed two run-loop modes elsewhere.
    connect(scrollTimer, &QTimer::timeout, this, &AboutBox::scrollCredits);
    // Key events go to the focused child, such as the credits view, and not to the dialog, so they
    // are watched application-wide.
    qApp->installEventFilter(this);
}

AboutBox::~AboutBox()
{
    // A newer window may have taken the pointer after this one was closed; the comparison leaves
    // that one alone.
    if (gShared == this)
        gShared = nullptr;
}

QString &AboutBox::fixedApplicationName()
{
    static QString name;
    return name;
}

void AboutBox::setFixedApplicationName(const QString &name)
{
    // Read when a window loads, so a window that is already open keeps its name.
    fixedApplicationName() = name;
}

QString AboutBox::applicationName() const
{
    return appNameField->text();
}

void AboutBox::windowDidLoad()
{
    // Asks for the keys held right now, not those of the last event handled.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    const bool alternate = (held & Qt::AltModifier) && (held & Qt::ControlModifier);

    const Kx::Bundle main = Kx::Bundle::mainBundle();
    QString name = fixedApplicationName();
    if (name.isEmpty())
        name = localizedInfoString(main, QStringLiteral("CFBundleDisplayName"));
    if (name.isEmpty())
        name = localizedInfoString(main, QStringLiteral("CFBundleName"));
    // For these two names the bundle's file name is shown instead, so a renamed copy shows its new
    // name: "My Notes.app" gives "My Notes".
    if ((name.compare(QLatin1String("Corvane"), Qt::CaseInsensitive) == 0
         || name.compare(QLatin1String("Scriblet"), Qt::CaseInsensitive) == 0)
        && !main.path().isEmpty())
        name = QFileInfo(main.path()).completeBaseName().replace(QLatin1Char(':'), QLatin1Char('/'));
    appNameField->setText(name);

    const Kx::Bundle own = ownBundle();
    setWindowTitle(own.localizedString(QStringLiteral("About %@"), {}, QStringLiteral("AboutBox"))
                       .replace(QLatin1String("%@"), name));
    QString version = own.localizedString(QStringLiteral("Version %@ (%@)"), {}, QStringLiteral("AboutBox"));
    version.replace(version.indexOf(QLatin1String("%@")), 2,
                    localizedInfoString(main, QStringLiteral("CFBundleShortVersionString")));
    // Searched after the first placeholder is filled. With 2.1 and 45 the text becomes "Version
    // 2.1 (45)"; a translation with one placeholder just leaves out the build.
    const qsizetype second = version.indexOf(QLatin1String("%@"));
    if (second >= 0)
        version.replace(second, 2, main.infoValue(QStringLiteral("CFBundleVersion")).toString());
    versionField->setText(version);

    if (!(alternate && loadAlternateCredits()))
        loadCredits();

    copyrightField->setText(localizedInfoString(main, QStringLiteral("NSHumanReadableCopyright")));

    creditsField->verticalScrollBar()->setSingleStep(0);
    creditsField->verticalScrollBar()->setPageStep(0);
    // The view lays its text out lazily; measure it at the view's width now.
    QTextDocument *credits = creditsField->document();
    credits->setTextWidth(creditsField->viewport()->width());
    mMaxScrollHeight = float(credits->size().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    mScrollRate = 1.0f;
    startScrolling();
}

bool AboutBox::loadAlternateCredits()
{
    // Clears what an earlier run may have left, since mkdir fails on an existing name.
    removeTempFolder();
    const QString archive = Kx::Bundle::mainBundle().pathForResource(QStringLiteral("Util"), QStringLiteral("kx"));
    const QString folder = tempFolderPath();
    if (archive.isEmpty())
        return false;
    // Made fresh and private; an existing name (or a planted link) is refused.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return false;
    std::unique_ptr<QTextDocument> document;
    if (CreditsArchive::unpackFileNamesOnly(archive, folder))
        document = readRtfd(folder);
    // Comes before the result is checked, so the folder goes whether or not the reading worked.
    removeTempFolder();
    if (!document || document->isEmpty())
        return false;
    creditsField->setDocument(document.release());
    // setDocument does not take ownership. As a child of the view the document is deleted with it.
    creditsField->document()->setParent(creditsField);
    return true;
}

bool AboutBox::loadCredits()
{
    const Kx::Bundle main = Kx::Bundle::mainBundle();
    const QString rtfd = main.pathForResource(QStringLiteral("Credits"), QStringLiteral("rtfd"));
    if (!rtfd.isEmpty()) {
        if (auto document = readRtfd(rtfd)) {
            creditsField->setDocument(document.release());
            creditsField->document()->setParent(creditsField);
            return true;
        }
    }
    // RTF is tried before HTML, and a file that is missing or cannot be read passes the turn to
    // the next.
    for (const QString &type : {QStringLiteral("rtf"), QStringLiteral("html")}) {
        const QString path = main.pathForResource(QStringLiteral("Credits"), type);
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (type == QLatin1String("rtf")) {
            if (Kx::Rtf::read(bytes, creditsField->document()))
                return true;
        } else {
            creditsField->setHtml(QString::fromUtf8(bytes));
            return true;
        }
    }
    return false;
}

void AboutBox::startScrolling()
{
    mScrollLocation = 0;
    creditsField->verticalScrollBar()->setValue(0);
    scrollTimer->start();
}

void AboutBox::stopScrolling()
{
    scrollTimer->stop();
}

void AboutBox::scrollCredits()
{
    mScrollLocation += mScrollRate;
    if (mScrollLocation > mMaxScrollHeight) {
        stopScrolling();
        // Tied to this window, so a restart still waiting is dropped if the window is destroyed.
        QTimer::singleShot(kRestartMilliseconds, this, &AboutBox::startScrolling);
        return;
    }
    if (mScrollLocation < 0)
        mScrollLocation = mMaxScrollHeight;
    // The bar stops at its own maximum. With 1000 pixels of text in a 300 pixel view it rests at
    // 700 while the location counts on to 1000.
    creditsField->verticalScrollBar()->setValue(int(mScrollLocation));
}

void AboutBox::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    // A rate of zero leaves the timer running but the text still, so it goes on from the same
    // place when Control is released.
    mScrollRate = (modifiers & Qt::ControlModifier) ? 0.0f : 1.0f;
}

bool AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    // Modifier changes count wherever the focus is inside the window.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // The filter sees keys for every window of the application; those of other windows are
        // passed over.
        if (widget && widget->window() == this) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // A modifier key's own event reports the state before it.
            Qt::KeyboardModifiers held = key->modifiers();
            if (key->key() == Qt::Key_Control)
                held.setFlag(Qt::ControlModifier, event->type() == QEvent::KeyPress);
            flagsChanged(held);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AboutBox::closeEvent(QCloseEvent *event)
{
    stopScrolling();
    // Deletion after closing is deferred. Clearing the pointer now makes a request in between
    // build a new window.
    if (gShared == this)
        gShared = nullptr;
    QDialog::closeEvent(event);
}

QString AboutBox::tempFolderPath()
{
    // The runtime folder is the user's own (0700); the shared temporary
    // folder is only the fallback.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = Kx::folderPath(Kx::Folder::Temporary);
    return QDir(base).filePath(QStringLiteral("kestrix-credits-%1.rtfd").arg(loginName()));
}

// lstat looks at the name itself without following a link. A folder owned by another user is left
// in place; mkdir then fails and the ordinary credits are shown.
void AboutBox::removeTempFolder()
{
    const QString path = tempFolderPath();
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    // A link is removed itself; what it points at is not ours to delete.
    if (S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
        QDir(path).removeRecursively();
    else if (!S_ISDIR(info.st_mode))
        QFile::remove(path);
}
