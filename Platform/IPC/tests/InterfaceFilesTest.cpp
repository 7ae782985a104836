// Checks every interface file against the bus conventions, so a slip in one
// (a member that does not match its selector, a signature the bus refuses)
// shows up here rather than as an "unknown method" between two programs.
#include "BusNames.h"

#include <QDBusSignature>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace Kx;

namespace {

// One arg element. Without a direction, or with one other than "out", it counts as an input.
struct Argument {
    QString type;
    bool isOut = false;
};

// One method element with its annotations. Fields stay empty or false when the file lacks the
// annotation, and the test decides which of them are required.
struct Method {
    QString name;
    QString selector;
    bool isOneWay = false;
    QMap<QString, QString> qtTypeNames; // "In0", "Out1" ... -> type
    QList<Argument> arguments;
};

struct Interface {
    QString name;
    QList<Method> methods;
};

// Walks the start elements in document order and attaches each arg or annotation to the method
// opened last. On an XML error it still returns what it read so far, so callers must look at error
// first; error is left untouched on success.
QList<Interface> readInterfaces(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Interface> interfaces;
    QXmlStreamReader xml(&file);
    // A signal's arguments belong to no method; they are checked by the
    // programs that emit and receive it.
    bool inSignal = false;
    // atEnd() also turns true on a parse error, so broken XML ends the loop and is reported after
    // it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Reads from the current element; a missing attribute gives an empty string.
        const auto attribute = [&](const char *name) { return xml.attributes().value(QLatin1String(name)).toString(); };
        if (xml.name() == QLatin1String("interface")) {
            interfaces.append({attribute("name"), {}});
            inSignal = false;
        } else if (xml.name() == QLatin1String("signal")) {
            // Stays set until the next method or interface, so that the signal's args and
            // annotations do not land on the method before it.
            inSignal = true;
        } else if (xml.name() == QLatin1String("method") && !interfaces.isEmpty()) {
            interfaces.last().methods.append({attribute("name"), {}, false, {}, {}});
            inSignal = false;
        } else if (inSignal) {
            continue;
        } else if (xml.name() == QLatin1String("arg") && !interfaces.isEmpty() && !interfaces.last().methods.isEmpty()) {
            interfaces.last().methods.last().arguments.append({attribute("type"), attribute("direction") == "out"});
        } else if (xml.name() == QLatin1String("annotation") && !interfaces.isEmpty()
                   && !interfaces.last().methods.isEmpty()) {
            Method &method = interfaces.last().methods.last();
            // The type annotation's name ends in the argument slot: from
            // "org.qtproject.QtDBus.QtTypeName.Out1" the last section, "Out1", becomes the key.
            const QString name = attribute("name");
            const QString value = attribute("value");
            if (name == QLatin1String("com.kestrix.corvane.Selector"))
                method.selector = value;
            else if (name == QLatin1String("org.freedesktop.DBus.Method.NoReply"))
                method.isOneWay = value == QLatin1String("true");
            else if (name.startsWith(QLatin1String("org.qtproject.QtDBus.QtTypeName.")))
                method.qtTypeNames.insert(name.section(QLatin1Char('.'), -1), value);
        }
    }
    if (xml.hasError())
        *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    return interfaces;
}

QStringList interfaceFiles()
{
    QStringList paths;
    for (const QString &dir : {QStringLiteral(IPC_INTERFACES_DIR), QStringLiteral(IPC_TEST_INTERFACES_DIR)}) {
        for (const QString &name : QDir(dir).entryList({QStringLiteral("*.xml")}, QDir::Files))
            paths.append(dir + QLatin1Char('/') + name);
    }
    return paths;
}

} // namespace

TEST(InterfaceFiles, followTheBusConventions)
{
    const QStringList paths = interfaceFiles();
    // Without files the loops below would have nothing to check and the test would pass.
    ASSERT_FALSE(paths.isEmpty());
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        const QList<Interface> interfaces = readInterfaces(path, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_FALSE(interfaces.isEmpty());
        for (const Interface &interface : interfaces) {
            EXPECT_TRUE(interface.name.startsWith(QLatin1String(kInterfacePrefix))) << interface.name.toStdString();
            // Names are gathered per interface, so two methods that share a name are reported even
            // if their arguments differ.
            QSet<QString> members;
            for (const Method &method : interface.methods) {
                const std::string where = (interface.name + QLatin1Char('.') + method.name).toStdString();
                EXPECT_FALSE(members.contains(method.name)) << where << ": declared twice";
                members.insert(method.name);
                EXPECT_FALSE(method.selector.isEmpty()) << where << ": no selector annotation";
                // A missing selector has been reported just above; comparing it as well would fail
                // twice for one cause.
                if (!method.selector.isEmpty()) {
                    EXPECT_EQ(method.name.toStdString(), memberForSelector(method.selector).toStdString()) << where;
                }
                int in = 0;
                int out = 0;
                for (const Argument &argument : method.arguments) {
                    // QDBusSignature drops a signature it finds invalid and becomes empty, so a
                    // malformed type differs from the text that comes back.
                    EXPECT_EQ(QDBusSignature(argument.type).signature().toStdString(), argument.type.toStdString())
                        << where << ": bad signature " << argument.type.toStdString();
                    // Inputs and outputs are counted apart: the order in, out, in gives In0, Out0,
                    // In1. Only the chosen branch runs, so just one counter moves.
                    const QString slot = (argument.isOut ? QStringLiteral("Out%1").arg(out++)
                                                         : QStringLiteral("In%1").arg(in++));
                    // Optional data needs its C++ type named for generated code.
                    if (argument.type == QLatin1String("(bay)")) {
                        EXPECT_EQ(method.qtTypeNames.value(slot).toStdString(), "Kx::OptionalData")
                            << where << ": " << slot.toStdString() << " lacks its QtTypeName annotation";
                    }
                }
                if (method.isOneWay) {
                    EXPECT_EQ(out, 0) << where << ": a one-way method cannot answer";
                }
            }
        }
    }
}
