// A test-only conduit that does what a badly written conduit does to its
// host, chosen by the first line of the file HOST_FAULT_TEST_ACTION_FILE
// names (read at each sync, so one run can differ from the next):
// "stack" logs the stack space the host answers on the conduit's thread and
// on a thread made with NewThread; "segfault" takes the segmentation fault a
// wild write takes (raised, since a sanitizer build would catch a null
// write before the host's crash handler); "exit" calls exit() in the middle
// of the sync; "hang" never returns. Anything else only logs that it ran.
// Each action writes its name to the file's ".started" sibling as it
// starts, so a test knows when the host is inside the conduit.
#include "CorvaneConduit.h"
#include "CorvaneConduitAPI.h"
#include "LogManager.h"
#include "PrincipalClass.h"
#include "PropertyList.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace {

struct StackSpace {
    std::atomic<uint32_t> size{0};
    std::atomic<bool> answered{false};
};

void *stackSpaceOfThisThread(void *parameter)
{
    auto *space = static_cast<StackSpace *>(parameter);
    uint32_t size = 0;
    if (ThreadCurrentStackSpace(0, &size) == 0)
        space->size = size;
    space->answered = true;
    return parameter;
}

} // namespace

class HostFaultTestConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    QVariantMap getConduitInformation() override
    {
        const auto bundle = classBundle();
        if (!bundle)
            return {};
        const auto info =
            Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
        return info ? info->toMap() : QVariantMap();
    }
    QString getConduitName() override { return QStringLiteral("Host Fault Test"); }

    int32_t openConduit(CorvaneConduitProgressFn, CSyncProperties *) override
    {
        QFile file(qEnvironmentVariable("HOST_FAULT_TEST_ACTION_FILE"));
        const QString action =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
        LogManager::logMessage(QStringLiteral("Host Fault Test: %1 starts").arg(action));
        QFile started(file.fileName() + QStringLiteral(".started"));
        if (started.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            started.write(action.toUtf8());
            started.close();
        }
        LogManager *log = LogManager::manager();
        if (action == QLatin1String("stack")) {
            if (!ThreadCurrentStackSpace || !NewThread) {
                log->addEntryToCurrentUser(QStringLiteral("Host Fault Test: the host has no thread calls"), 0, false);
                return -1;
            }
            StackSpace own;
            stackSpaceOfThisThread(&own);
            // The new thread is detached: it answers through the record,
            // which outlives it here.
            static StackSpace other;
            uint32_t thread = 0;
            const int32_t started = NewThread(0, stackSpaceOfThisThread, &other, 8192, 0, nullptr, &thread);
            for (int waited = 0; started == 0 && !other.answered && waited < 500; ++waited)
                ::usleep(10000);
            log->addEntryToCurrentUser(QStringLiteral("Host Fault Test: stack space %1, %2 on thread %3 (%4)")
                                           .arg(own.size.load())
                                           .arg(other.size.load())
                                           .arg(thread)
                                           .arg(started),
                                       0, false);
        } else if (action == QLatin1String("segfault")) {
            ::raise(SIGSEGV);
        } else if (action == QLatin1String("exit")) {
            std::exit(3);
        } else if (action == QLatin1String("hang")) {
            for (;;)
                ::pause();
        }
        log->addEntryToCurrentUser(QStringLiteral("Host Fault Test: ran"), 0, false);
        return 0;
    }
};

KX_PRINCIPAL_CLASS(HostFaultTestConduit)

#include "HostFaultTestConduit.moc"
