/*
 * Tarnwell: live noise suppression between audio devices, driven through nine C functions and
 * one callback.
 *
 * Outbound (any direction other than 1): a microphone, named by its endpoint id, is captured,
 * cleaned and written to the virtual microphone of the virtual audio driver. Inbound (direction
 * 1): the driver's virtual speaker is captured, cleaned and played on a render device named by
 * its endpoint id. Each direction has at most one live session, named by a host-chosen non-zero
 * session id.
 *
 * Strings: every string is a null-terminated wide string. wchar_t is UTF-16 (2 bytes) on Windows
 * and UTF-32 (4 bytes) on Linux; paths are converted to the platform's file names (UTF-8 on
 * Linux). A null pointer is read as an empty string. Every function copies its strings before it
 * returns; the caller keeps ownership.
 *
 * Threads: every function may be called on any thread, also from inside the callback. None waits
 * for a request to be carried out: the results come back through the callback.
 *
 * The callback: called on the library's own dispatcher thread only, one call at a time, never on
 * the caller's thread. `description` is valid during the call only. The callback may call every
 * function here, Destroy included (the teardown then finishes on another thread of the library,
 * and Initialize from the same callback answers 0x8000FFFF). While the library is being torn down
 * (by Destroy from any thread), Destroy from the callback returns at once and Initialize from it
 * answers 0x8000FFFF.
 *   sessionId 0, type 2, S_OK, "Initialized": Initialize's request succeeded.
 *   sessionId 0, type 1, the failing code: the models could not be set up.
 *   stream notifications: type = kind x 0x100 (inbound) or kind x 0x10000 (outbound), with
 *   kind 1 recovering failed / recording create or write failure, 2 disconnected, 3 created,
 *   4 terminated or destroyed, 5 invalid request, 6 create failure, 7 reload failure, 8 ducked.
 *
 * Lifetime: Destroy is required before the library is unloaded. It returns once every thread of
 * the library has ended (except when called from the callback). Destroy may also be called during
 * process exit, from an atexit handler or a global object's destructor, and the process may exit
 * while a host thread or the callback is in Destroy: the library's state (and that of the
 * noise-suppression library it runs on) is never destroyed at exit. Once started, the library
 * stays loaded until the process ends; a host that unloads it or ends the process without Destroy
 * leaves its threads and memory to the process, and those threads never meet a destroyed object
 * of either library.
 */
#ifndef TARNWELL_TARNWELL_H
#define TARNWELL_TARNWELL_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#if defined(TARNWELL_BUILDING_LIBRARY)
#define TARNWELL_API __declspec(dllexport)
#else
#define TARNWELL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TARNWELL_API __attribute__((visibility("default")))
#else
#define TARNWELL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The HRESULT of the platform: a 32-bit signed value (S_OK 0; failures are negative). */
#if defined(_WIN32)
typedef long TarnwellResult;
#else
typedef int32_t TarnwellResult;
#endif

#define TARNWELL_S_OK ((TarnwellResult)0)
#define TARNWELL_E_PENDING ((TarnwellResult)0x8000000AL)
#define TARNWELL_E_UNEXPECTED ((TarnwellResult)0x8000FFFFL)

typedef void (*TarnwellNotifyCallback)(uint32_t sessionId,
                                       uint32_t type,
                                       TarnwellResult hr,
                                       const wchar_t* description);

/* Starts the library: reads the models configuration file (JSON) and loads the models of
 * `modelsFolder` on the library's thread; the outcome arrives as callback type 2 or 1. A null
 * callback receives nothing. S_OK, or 0x8000FFFF when the library is already started; waits while
 * an earlier Destroy finishes. E_OUTOFMEMORY or E_FAIL when it cannot start (nothing started). */
TARNWELL_API TarnwellResult Initialize(const wchar_t* modelsConfig,
                                       const wchar_t* modelsFolder,
                                       TarnwellNotifyCallback callback);

/* Stops every stream and recording and releases everything; nothing is reported. Harmless when
 * nothing is started. */
TARNWELL_API void Destroy(void);

/* The five requests: S_OK when queued, 0x8000000A when the library is not started. */

/* Replaces the direction's live session by one for `deviceId`, under `sessionId`. */
TARNWELL_API TarnwellResult SessionSetDevice(int direction, int sessionId, const wchar_t* deviceId);
/* Records the capture device `deviceId` into three 32-bit float WAV files: the source as
 * captured, the 16 kHz signal before and after noise suppression. */
TARNWELL_API TarnwellResult RecordSession(int direction,
                                          int sessionId,
                                          const wchar_t* deviceId,
                                          const wchar_t* sourcePath,
                                          const wchar_t* beforePath,
                                          const wchar_t* afterPath);
/* Ends the live session or the recording named `sessionId`. */
TARNWELL_API TarnwellResult SessionRelease(int direction, int sessionId);
/* Starts (true) or stops (false) the direction's audio; kept across session rebuilds. */
TARNWELL_API TarnwellResult SetActivityState(int direction, bool active);
/* Feature 1 is noise suppression (off at start); kept across session rebuilds. */
TARNWELL_API TarnwellResult SetFeatureState(int direction, uint32_t feature, bool enabled);

/* True when the processor reports a hypervisor. Needs no start. */
TARNWELL_API bool IsRunningOnVM(void);
/* The direction's speech activity, 0 to 10; 0 while it has no running stream. Needs no start. */
TARNWELL_API int GetStreamActivityLevel(int direction);

#ifdef __cplusplus
}
#endif

#endif /* TARNWELL_TARNWELL_H */
