// The two endpoint interfaces a stream moves audio between, and the request that names one.
//
// A stream session (and a recording session) holds one capturer and one renderer, built by the
// endpoint factory from an EndpointDesc and owned through shared pointers; the last reference runs
// the implementation's destructor. Nothing here knows what stands behind an endpoint: an audio
// device in shared mode or the virtual audio driver.
//
// Threads:
//   Initialize, Start, Stop, Destroy and destruction run on the engine's dispatcher thread;
//   ReadBuffer and Render run on the session's worker thread only, and only after a successful
//   Initialize. Start and Stop may run while the worker is inside ReadBuffer or Render; Stop (and
//   Destroy) make a blocked ReadBuffer return at once without a block.
//
// Calling order of the sessions: factory; Initialize(sessionId) on the capturer, then on the
// renderer; GetFormat of both; Start of the capturer then the renderer when the direction turns
// active, Stop of both when it turns inactive; at the end Stop of both, join of the worker,
// Destroy of both, release of both. After a failed Initialize the session still calls Stop and
// Destroy, so both (and the destructor) are safe on an endpoint that is partly open or was never
// opened.
//
// An endpoint that finds its device gone from its own calls posts the disconnect of its device
// session to the engine, once (twlostdevice.h); the session itself only sees the failures.
#pragma once

#include <cstdint>
#include <string>

#include "twglobals.h"
#include "twplatform.h"

namespace Tarnwell {

// What an endpoint request asks for. Capture kinds (0 to 3) are accepted only by the capture
// factory, render kinds (4 to 6) only by the render factory.
enum EndpointKind : uint32_t {
    EP_CAP_MEDIADEVICE_MIC = 0,   // capture from the audio device named by the id
    EP_CAP_MEDIADEVICE_LOOP = 1,  // loopback capture of the render device named by the id
    EP_CAP_SORVADEVICE = 2,       // capture from the virtual audio driver (id unused)
    EP_CAP_FILE = 3,              // not implemented: the factory throws
    EP_REND_MEDIADEVICE = 4,      // render to the audio device named by the id
    EP_REND_SORVADEVICE = 5,      // render to the virtual audio driver (id unused)
    EP_REND_FILE = 6,             // not implemented: the factory throws
};

// An endpoint request; a value type, copied freely.
struct EndpointDesc {
    std::wstring deviceId;  // the device enumerator's endpoint id string; may be empty
    EndpointKind kind = EP_CAP_MEDIADEVICE_MIC;
};

// A capture endpoint. Results are HRESULTs (S_OK = 0) except those of Destroy and GetFormat.
class ICapturer {
  public:
    virtual ~ICapturer() = default;

    // Opens the endpoint for `sessionId` (kept, and put into the endpoint's notifications). On
    // success GetFormat returns the capture format.
    virtual HRESULT Initialize(uint32_t sessionId) = 0;

    // Tears the endpoint down: wakes a blocked ReadBuffer, unregisters notifications, stops the
    // stream and releases the operating system's objects. Only the destructor may follow.
    virtual void Destroy() = 0;

    // Start and Stop may alternate any number of times between Initialize and Destroy. Stop wakes
    // a ReadBuffer blocked on the worker thread; its errors are traced, and it returns S_OK.
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;

    // Blocks until the endpoint has a block of audio (one device packet, or at most 10 ms from the
    // driver), copies at most `bufferBytes` bytes of it in the GetFormat format, interleaved, and
    // stores the whole frames copied (nBlockAlign bytes each) in *framesRead, which stays as the
    // caller set it (0) unless a block is delivered. Only S_OK with *framesRead > 0 is a block;
    // every other outcome means "read again". The caller's buffer holds one second of the format.
    virtual HRESULT ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) = 0;

    // The capture format, owned by the endpoint: valid from a successful Initialize until the
    // endpoint is destroyed, null before.
    virtual TWWaveFormat* GetFormat() = 0;
};

// A render endpoint. Results are HRESULTs (S_OK = 0) except those of Destroy and GetFormat.
class IRenderer {
  public:
    virtual ~IRenderer() = default;

    virtual HRESULT Initialize(uint32_t sessionId) = 0;
    virtual void Destroy() = 0;

    // The render format, owned by the endpoint: valid from a successful Initialize until the
    // endpoint is destroyed, null before.
    virtual TWWaveFormat* GetFormat() = 0;

    // Hands `frames` frames in the render format (interleaved, nBlockAlign bytes each) to the
    // endpoint and returns after a bounded time; frames that do not fit are dropped, never queued
    // for a later call. A failure means the frames were not taken (the session's activity level
    // reads 0 until a Render succeeds again).
    virtual HRESULT Render(const void* buffer, uint32_t frames) = 0;

    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
};

}  // namespace Tarnwell
