#pragma once

// The handheld interface of the core sync framework: the kit records and
// their byte order, the sync error codes, the exported kit functions and the
// sync manager behind them.

#include "KitRecordFunctions.h"
#include "KitRecords.h"
#include "KxMonitorConnectionError.h"
#include "SyncErrorCodes.h"
#include "SyncFunctions.h"
#include "SyncManager.h"
#include "CvGetDateTime.h"
#include "CvReferences.h"
#include "MD5.h"
#include "UmFunctions.h"
#include "UserManager.h"
#include "ExpFunctions.h"
#include "ExpManager.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSFunctions.h"
#include "VFSManager.h"
