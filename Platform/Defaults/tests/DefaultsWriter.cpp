// Writes keys of one defaults domain, as another process of the same user
// would, for the concurrent-writer tests.
#include "UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// Returns 0 on success, 1 at the first failed write or removal, and 2 when the domain or count is
// unusable.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes <count> keys named <prefix><n> into a defaults domain."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("domain"), QStringLiteral("The domain to write."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("read"), QStringLiteral("Only read the domain, saying when it was set aside.")});
    parser.addOption({QStringLiteral("prefix"), QStringLiteral("The prefix of the key names."), QStringLiteral("text")});
    parser.addOption({QStringLiteral("count"), QStringLiteral("How many keys to write."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("remove"), QStringLiteral("A key to remove after the first write."),
                      QStringLiteral("key")});
    parser.addOption({QStringLiteral("wait"), QStringLiteral("Start only after a line arrives on standard input.")});
    parser.process(app);

    bool isCount = false;
    const int count = parser.value(QStringLiteral("count")).toInt(&isCount);
    const QString domain = parser.value(QStringLiteral("domain"));
    // A missing --count gives empty text, which toInt() refuses, so --read needs one too although
    // it never uses the number.
    if (!Kx::UserDefaults::isValidDomainName(domain) || !isCount || count < 0) {
        std::fprintf(stderr, "DefaultsWriter: a valid --domain and a --count of 0 or more are needed\n");
        return 2;
    }
    if (parser.isSet(QStringLiteral("wait"))) {
        // Waits before a defaults object exists, so nothing is read or locked early and several
        // writers can be released together. End of input also ends the wait.
        QTextStream in(stdin);
        in.readLine();
    }

    if (parser.isSet(QStringLiteral("read"))) {
        // Only reads, saying when this process set an unreadable file aside.
        Kx::UserDefaults::setUnreadableFileHandler([](const QString &, const QString &aside) {
            std::printf("set aside %s\n", qPrintable(aside));
            std::fflush(stdout);
        });
        // Making the object reads no file; the lookup loads the domain, and the handler runs
        // inside it. The key need not exist.
        Kx::UserDefaults reader(domain);
        (void)reader.objectForKey(QStringLiteral("key"));
        Kx::UserDefaults::setUnreadableFileHandler({});
        return 0;
    }

    Kx::UserDefaults defaults(domain);
    const QString prefix = parser.value(QStringLiteral("prefix"));
    for (int i = 0; i < count; ++i) {
        // Each call locks, re-reads and rewrites the file, so other processes can write between
        // two keys. Prefix a with count 3 stores a0 = 0, a1 = 1 and a2 = 2.
        if (!defaults.setObject(qint64(i), prefix + QString::number(i))) {
            std::fprintf(stderr, "DefaultsWriter: write %d failed\n", i);
            return 1;
        }
        // Later writes carry only their own key, so removing a0 here leaves it out while a1 and a2
        // follow. With count 0 nothing is removed.
        if (i == 0 && parser.isSet(QStringLiteral("remove")) &&
            !defaults.removeObjectForKey(parser.value(QStringLiteral("remove")))) {
            std::fprintf(stderr, "DefaultsWriter: remove failed\n");
            return 1;
        }
    }
    return 0;
}
