// The binding of the stream engine to the noise-suppression library: reads the models
// configuration, initialises the library and registers the configured models; opens library
// sessions for the stream and recording sessions.
//
// Only the library's C interface is used (qorin/qorin.h), one library instance per process.
// Threads: both functions run on the engine's dispatcher thread, which serialises them.
#pragma once

#include <cstdint>
#include <string>

#include <qorin/qorin.h>

#include "twplatform.h"

namespace Tarnwell::SDKSessionProvider {

// Builds g_modelsManager from the configuration file and the models folder, initialises the
// library with the folder and registers every configured model, the inbound list first, each in
// file order, stopping at the first that fails. A model listed more than once with the same name
// and control file (in both directions, say) is registered once; the same name with another
// control file is refused by the library.
// Returns S_OK; E_FAIL when g_modelsManager is already filled, when the configuration cannot be
// read (g_modelsManager stays empty) or lists no model; otherwise the library's failing
// QorinResult as HResultOf gives it (the traces show the library's own code). Models registered
// before a failure stay registered.
HRESULT Initialize(const std::wstring& modelsConfig, const std::wstring& modelsFolder);

// A library result as the host sees it, every failure negative: QORIN_OK is S_OK,
// QORIN_REFUSED_ARGUMENT E_INVALIDARG, QORIN_REFUSED_REQUEST (and any other positive code)
// E_FAIL; the negative exception codes (QORIN_LIBRARY_EXCEPTION, QORIN_STD_EXCEPTION,
// QORIN_UNKNOWN_EXCEPTION) pass unchanged.
HRESULT HResultOf(QorinResult result);

// Opens a library session of frameMs-millisecond frames from inRate to outRate with the model the
// configuration gives for the direction and the capture device's rate. Null when no model fits
// (or there is no configuration; the library is not called then) or the library refuses. The
// caller closes the handle with Qorin_CloseSession.
QorinSessionT* CreateSession(uint32_t direction,
                             uint32_t inRate,
                             uint32_t outRate,
                             uint32_t frameMs,
                             uint32_t deviceRate);

}  // namespace Tarnwell::SDKSessionProvider
