/*
 * Passes each set-up request to the one shared encoding utilities object, so the encoding number
 * read later reflects what an earlier set-up stored there.
 */
#include "EncodingSetup.h"

#include "KxEncodingUtilities.h"

void setupEncodingWithSyncManager(SyncManager &manager)
{
    KxEncodingUtilities::sharedUtilities()->setupEncodingWithSyncManager(&manager);
}

void setupSpecialPIMInfoWithSyncManager(const QVariantMap &info, SyncManager &manager)
{
    KxEncodingUtilities::sharedUtilities()->setupSpecialPIMInfo(info, &manager);
}

uint32_t handheldEncodingNumber()
{
    return KxEncodingUtilities::sharedUtilities()->palmEncodingNumber();
}
