/*
 * Asks the program on the handheld for single values: both queries go through call(), which turns
 * a failed or short answer into an empty optional, and then decode its big-endian bytes.
 */
#include "KxHandheldApplication.h"

#include "KitRecords.h"
#include "KxPhotoImporter.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <QtEndian>

namespace KxHandheldApplication {

bool isInstalled()
{
    return KxPhotoImporter::verifyFileExistsOnHHWithCreator(kCreator, kType);
}

std::optional<QByteArray> call(SyncManager &sync, uint16_t action, uint32_t resultSize)
{
    // The answer is written straight into this buffer, so it needs its full size before the call.
    QByteArray result(qsizetype(resultSize), '\0');
    CCallModuleParams params{};
    params.m_Creator = kCreator;
    params.m_Type = kType;
    params.m_ActionCode = action;
    params.m_ParamSize = 0;
    params.m_pParam = nullptr;
    params.m_ResultBufSize = resultSize;
    params.m_pResultBuf = result.data();
    if (sync.callRemoteModule(&params) != kSyncErrNone || params.m_ResultCode != 0)
        return std::nullopt;
    // A short answer would leave zero bytes that read as a real value.
    if (params.m_ActualResultSize < resultSize)
        return std::nullopt;
    return result;
}

uint16_t hiddenVolumeRef(SyncManager &sync)
{
    const auto answer = call(sync, kActionHiddenVolume, 2);
    // Failure and a real zero look alike here; the bytes 12 34 give 0x1234.
    return answer ? qFromBigEndian<quint16>(answer->constData()) : 0;
}

std::optional<uint32_t> videoKind(SyncManager &sync)
{
    const auto answer = call(sync, kActionVideoKind, 4);
    if (!answer)
        return std::nullopt;
    return qFromBigEndian<quint32>(answer->constData());
}

} // namespace KxHandheldApplication
