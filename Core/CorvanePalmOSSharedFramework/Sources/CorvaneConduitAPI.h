#pragma once

// For authors of conduits that are not written on the suite's conduit base
// class: the entry points a conduit's code exports with C linkage, and how
// the suite finds them. (Conduits on the base class, CorvaneConduit.h, need
// none of this.)
//
// A conduit is one of:
//
//  - a bundle "<Name>.<ext>" whose Contents/Info.plist names its executable
//    (CFBundleExecutable, a .so in Contents/Linux) and has CFBundlePackageType
//    "Gld9" or CFBundleSignature "Gld1". Its description is the resource
//    'CInf' ID 0 in Contents/Resources/Localized.rsrc (or
//    "<executable>.rsrc"), a classic resource file. It exports the four
//    "Carbon" entry points below; only OpenConduitCarbon is required.
//    Info.plist may add "HelperApp Identifier", "HelperApp URL", "HelperApp
//    Name" and "HelperApp Script", and "MinimumOSVersion" /
//    "MaximumOSVersion" (hexadecimal digits, "1050" for 10.5.0).
//
//  - a single .so of file type 'Gld9' (the Finder-information extended
//    attribute "user.com.apple.FinderInfo", type at bytes 0-3) with its
//    'CInf' resource in the classic resource file "<file>.rsrc" beside it.
//    It exports the four classic entry points below; GetConduitName and
//    OpenConduit are required.
//
// All entry points run on the host's conduit thread, one at a time, and
// answer 0 or a sync error code (SyncErrorCodes.h). Strings handed out
// through a CvStringRef out argument belong to the caller, who releases them
// (CvReferences.h); the status text a conduit passes to a callback stays the
// conduit's. Buffers are NUL-terminated on return.

#include "CvReferences.h"
#include "KitRecords.h"

#include <stdint.h>

extern "C" {

// Status callbacks the host passes to a sync.
typedef void (*CorvaneStatusStringFn)(CvStringRef text);
typedef void (*CorvaneStatusCStringFn)(const char *text);

// Carbon bundle entry points.
typedef int32_t (*CopyConduitNameAsCFStringRefFn)(CvStringRef *outName);
typedef int32_t (*CopyActionStringAsCFStringRefFn)(CSyncPreference *preference, CvStringRef *outText);
typedef int32_t (*ConfigureConduitFn)(CSyncPreference *preference);
typedef int32_t (*OpenConduitCarbonFn)(CorvaneStatusStringFn progress, CSyncProperties *properties);

// Code-fragment (single-file) entry points. `length` is the buffer's size
// (the host passes 255).
typedef int32_t (*GetConduitNameFn)(char *name, int16_t length);
typedef int32_t (*GetActionStringFn)(CSyncPreference *preference, char *text, int16_t length);
typedef int32_t (*OpenConduitFn)(CorvaneStatusCStringFn progress, CSyncProperties *properties);

// What the conduit hosts (Conduitor, Archbridge) offer a conduit's code in
// place of the classic desktop environment's calls, exported by the hosts'
// executables. Weak: a conduit loaded elsewhere (the main application reads
// its name) still loads, and finds them null.
//
// ThreadCurrentStackSpace: the stack space of any thread, always 20000
// bytes; answers 0.
__attribute__((weak)) int32_t ThreadCurrentStackSpace(uint32_t thread, uint32_t *outSize);
// NewThread: runs `entry` with `parameter` on a thread of its own (style,
// stack size and options are accepted and ignored); `outThread` gets a
// non-zero number, `outResult` the entry's result once it returns. 0, or -1.
typedef void *(*CorvaneThreadEntryFn)(void *parameter);
__attribute__((weak)) int32_t NewThread(uint32_t style, CorvaneThreadEntryFn entry, void *parameter,
                                        uint32_t stackSize, uint32_t options, void **outResult,
                                        uint32_t *outThread);
// ExitToShell: an error in a conduit. The host ends the sync with the
// conduit failed, tells the user, and ends. A conduit calling exit() while
// it runs is taken for the same.
__attribute__((weak)) void ExitToShell(void);

} // extern "C"
