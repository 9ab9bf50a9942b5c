/*
 * Qorin noise suppression: the C interface of libqorin.
 *
 * The library removes background noise from audio frames with small neural models. Models are
 * registered from text control files, each naming a binary weight file; a session cleans one
 * stream frame by frame at the caller's sample rates.
 *
 * Calling order: Qorin_Init once; Qorin_SetWeight once per model; any number of sessions, each
 * Qorin_CreateSession, Qorin_CleanNoise once per frame (in stream order), Qorin_CloseSession;
 * last Qorin_Destroy, which also ends every session still open. The library can be initialised
 * again after it was destroyed; models and sessions do not survive a destroy.
 *
 * Threads: any thread may call any function; the library starts no thread of its own and runs on
 * its callers' threads. One library mutex serialises initialisation, shutdown, registration and
 * the opening and closing of sessions. Frames never take it (nor wait for a registration or a
 * session being opened), so different sessions clean at the same time on different threads; one
 * session must not be cleaned from two threads at once (the second is refused), and must not be
 * closed (nor the library destroyed) while a clean on it is running.
 *
 * Errors: no exception ever leaves a function. Each returns a QorinResult (Qorin_CreateSession a
 * null handle) and prints the reason on the standard output or error stream.
 *
 * Ownership: every pointer argument stays owned by the caller and is only read (or, for the
 * output samples, written) during the call; the library keeps no pointer the caller gave it.
 * A session handle is owned by the library; it is valid from Qorin_CreateSession until
 * Qorin_CloseSession or Qorin_Destroy, and is never handed out again by the process, so a closed
 * handle stays refused.
 *
 * Lifetime: the library's process-wide state is never destroyed, so every function also works
 * during process exit: from an atexit handler or a global object's destructor (Qorin_Destroy
 * there ends what is still open), and on threads that still clean while the process exits. A
 * library not destroyed before the process ends leaves its models and sessions to the process.
 * Once initialised, the library stays loaded until the process ends (unloading it is then a
 * no-op): each thread that cleaned keeps state in it until the thread ends.
 */
#ifndef QORIN_QORIN_H
#define QORIN_QORIN_H

#include <stdint.h>

/* QORIN_STATIC: define it when linking a static copy of the library. */
#if defined(QORIN_STATIC)
#define QORIN_API
#elif defined(_WIN32)
#if defined(QORIN_BUILDING_LIBRARY)
#define QORIN_API __declspec(dllexport)
#else
#define QORIN_API __declspec(dllimport)
#endif
#else
#define QORIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the Qorin_ functions. */
typedef int QorinResult;

enum {
    QORIN_OK = 0,                 /* success */
    QORIN_REFUSED_REQUEST = 1,    /* closing a handle that is not open; a frame of the wrong
                                     size or a null sample buffer; a frame of a session that
                                     another thread is cleaning */
    QORIN_REFUSED_ARGUMENT = 2,   /* a null control-file or model name, or a failed
                                     registration; cleaning with a null or unknown handle */
    QORIN_LIBRARY_EXCEPTION = -3, /* the library raised its own error (for instance: not
                                     initialised, initialised twice, destroyed twice) */
    QORIN_STD_EXCEPTION = -2,     /* a standard library error, such as memory exhaustion */
    QORIN_UNKNOWN_EXCEPTION = -1  /* any other error */
};

/* Opaque session handle. */
typedef struct QorinSessionT QorinSessionT;

/*
 * Initialises the library with its models directory, against which relative control-file and
 * weight-file names are resolved (null or "" : names are used as given). '/' is appended to a
 * directory that ends in neither '/' nor '\'.
 * Returns QORIN_OK, or QORIN_LIBRARY_EXCEPTION when the library is already initialised (the
 * existing instance, its models and sessions are kept).
 */
QORIN_API QorinResult Qorin_Init(const char* modelsDirectory);

/*
 * Shuts the library down: closes every open session (their handles become invalid) and drops
 * every registered model. Returns QORIN_OK, or QORIN_LIBRARY_EXCEPTION when the library is not
 * initialised.
 */
QORIN_API QorinResult Qorin_Destroy(void);

/*
 * Registers the model described by the control file under modelName (not empty; names are
 * unique and case-sensitive). The control file holds "KEY VALUE" lines: "WEIGHT <file>" names
 * the weight file, every other key is a model setting; blank lines and lines starting with '#'
 * are ignored. A weight file named by several models is loaded once and shared.
 * Returns QORIN_OK when the model was registered; QORIN_REFUSED_ARGUMENT for a null name, a name
 * already registered, a missing or malformed control file, or a missing, corrupt or unusable
 * weight file (a failed registration leaves nothing behind); QORIN_LIBRARY_EXCEPTION when the
 * library is not initialised.
 */
QORIN_API QorinResult Qorin_SetWeight(const char* controlFile, const char* modelName);

/*
 * Opens a session that cleans frames of frameMs milliseconds (10, 20, 30 or 40) arriving at
 * inputRate and leaving at outputRate (each 8000, 12000, 16000, 24000, 32000, 44100, 48000, 88200
 * or 96000 Hz) with the model registered under modelName, or, for a null name, the model that
 * fits the input rate best. Returns the session handle, or null when the rates are not supported,
 * the library is not initialised, no model fits, or the session cannot be built.
 */
QORIN_API QorinSessionT* Qorin_CreateSession(uint32_t inputRate,
                                             uint32_t outputRate,
                                             uint32_t frameMs,
                                             const char* modelName);

/*
 * Closes the session and frees it. Returns QORIN_OK, QORIN_REFUSED_REQUEST when the handle is
 * not an open session (null included), or QORIN_LIBRARY_EXCEPTION when the library is not
 * initialised.
 */
QORIN_API QorinResult Qorin_CloseSession(QorinSessionT* session);

/*
 * Cleans one frame: inputCount samples (exactly the session's input frame size, rate x frameMs /
 * 1000) from input, as floats in [-1, 1), into outputCount samples (the output frame size) at
 * output. The first frames carry the model's latency as leading silence.
 * Returns QORIN_OK; QORIN_REFUSED_REQUEST for a wrong count or a null buffer, or while another
 * thread cleans the same session (output untouched); QORIN_REFUSED_ARGUMENT for a null, closed
 * or unknown handle; QORIN_LIBRARY_EXCEPTION when the library is not initialised.
 */
QORIN_API QorinResult Qorin_CleanNoise(QorinSessionT* session,
                                       const float* input,
                                       uint32_t inputCount,
                                       float* output,
                                       uint32_t outputCount);

#ifdef __cplusplus
}
#endif

#endif /* QORIN_QORIN_H */
