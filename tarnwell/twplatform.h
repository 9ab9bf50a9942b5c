// The one platform header of the stream engine: the Windows API and the tracing client.
//
// On Windows these are the SDK's own headers; on Linux the same names resolve to our stand-in in
// platform/include (libwinshim), which declares what the engine uses. The tracing client's header
// is ours on every platform.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>

#include <objbase.h>

#include <mmreg.h>

#include <ksmedia.h>

#include <avrt.h>

#include <cfgmgr32.h>

#include <mmdeviceapi.h>

#include <audioclient.h>

#include <audiopolicy.h>

#include <P7_Trace.h>
