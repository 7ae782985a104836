/*
 * Shared helpers for the simulator tests: they copy between Qt byte arrays and the link's byte
 * vectors, build requests, pick data out of replies and set up a loaded handheld in a temporary
 * folder.
 */
#pragma once

#include "DlpServer.h"
#include "HandheldCreator.h"
#include "HandheldState.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace HandheldSim::Test {

inline DesktopLink::Bytes bytes(const QByteArray &b)
{
    return DesktopLink::Bytes(reinterpret_cast<const uint8_t *>(b.constData()),
                              reinterpret_cast<const uint8_t *>(b.constData()) + b.size());
}

inline QByteArray qbytes(const DesktopLink::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// Hex digits, then text as it is (a NUL ends a name): hexThen("0080", "MemoDB").
inline QByteArray hexThen(const char *hex, const QByteArray &text = {}, bool withNul = true)
{
    // hexThen("0080", "MemoDB") gives 2 + 6 + 1 = 9 bytes. An empty text adds no NUL, even when
    // withNul is true.
    QByteArray out = QByteArray::fromHex(hex) + text;
    if (!text.isEmpty() && withNul)
        out.append('\0');
    return out;
}

inline DesktopLink::DlpRequest request(quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments = {})
{
    DesktopLink::DlpRequest r;
    r.function = function;
    for (auto &[id, data] : arguments)
        r.arguments.push_back({id, bytes(data)});
    return r;
}

inline QByteArray argumentData(const DesktopLink::DlpReply &reply, quint8 id = 0x20)
{
    // A missing argument and one without data both come back as an empty array; a test that must
    // tell them apart has to ask the reply itself.
    const DesktopLink::DlpArgument *a = reply.argument(id);
    return a ? qbytes(a->data) : QByteArray();
}

// A freshly created handheld, loaded, in a temporary folder.
class CreatedHandheld : public ::testing::Test
{
protected:
    // A fatal failure here makes the framework skip the test body, so tests can use mState without
    // checking it.
    void SetUp() override
    {
        mFolder = mDir.filePath(QStringLiteral("HH"));
        const auto created = HandheldCreator::create(mFolder);
        ASSERT_TRUE(created) << created.message().toStdString();
        auto loaded = HandheldState::load(mFolder);
        ASSERT_TRUE(loaded) << loaded.message().toStdString();
        mState = std::make_unique<HandheldState>(std::move(loaded).value());
    }

    // Declared first and so destroyed last: the folder outlives the state loaded from it.
    QTemporaryDir mDir;
    QString mFolder;
    std::unique_ptr<HandheldState> mState;
};

} // namespace HandheldSim::Test
