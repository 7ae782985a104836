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

} // extern "C"
