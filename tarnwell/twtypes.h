// Types shared across the engine's boundary: directions, the host callback and its notification
// types, and the internal notification codes.
#pragma once

#include <cstdint>

#include "twplatform.h"

namespace Tarnwell {

// 1 is inbound (far-end audio played to the user); every other value is outbound (the user's
// microphone).
using StreamDirection = uint32_t;
inline constexpr StreamDirection kDirectionOutbound = 0;
inline constexpr StreamDirection kDirectionInbound = 1;

constexpr bool IsInbound(uint32_t direction) {
    return direction == kDirectionInbound;
}
// The word traces print for a direction, in front of "bound": "in" or "out".
constexpr const wchar_t* DirectionWord(uint32_t direction) {
    return IsInbound(direction) ? L"in" : L"out";
}

// The host callback. Called on the engine's dispatcher thread only; `description` is valid during
// the call only.
using NotifyCallback = void (*)(uint32_t sessionId,
                                uint32_t type,
                                HRESULT hr,
                                const wchar_t* description);

// The `type` argument of the callback: for the engine itself 1 (initialisation failed) or 2
// (initialised); for a stream a kind 1 to 8 times 0x100 (inbound) or 0x10000 (outbound).
using ExternalNotificationType = uint32_t;
inline constexpr ExternalNotificationType kNotifyInitFailed = 1;
inline constexpr ExternalNotificationType kNotifyInitialized = 2;

constexpr ExternalNotificationType StreamNotificationType(uint32_t kind, uint32_t direction) {
    return kind * (IsInbound(direction) ? 0x100u : 0x10000u);
}

// Internal notification codes: an event kind in bits 8-15 for an inbound stream or in bits 16-23
// for an outbound one; the plain value 2 is the engine's own shutdown message.
using InternalErrorCode = uint32_t;
inline constexpr InternalErrorCode kInternalShutdown = 2;

enum InternalEventKind : uint32_t {
    kEventRecordingFailed = 1,  // a recording's file could no longer be written
    kEventRenderDisconnected = 2,
    kEventCaptureDisconnected = 3,
    kEventRenderFormatChanged = 4,
    kEventCaptureFormatChanged = 5,
    kEventRecoveryTick = 6,
    kEventDucked = 7,
};

constexpr InternalErrorCode MakeInternalErrorCode(uint32_t kind, uint32_t direction) {
    return kind * (IsInbound(direction) ? 0x100u : 0x10000u);
}
// The direction a code belongs to: a non-zero kind byte in bits 8-15 means inbound.
constexpr StreamDirection InternalErrorDirection(InternalErrorCode code) {
    return (code & 0xFF00u) != 0 ? kDirectionInbound : kDirectionOutbound;
}
// The event kind of a code, whichever direction.
constexpr uint32_t InternalErrorKind(InternalErrorCode code) {
    return (code & 0xFF00u) != 0 ? (code >> 8) & 0xFFu : (code >> 16) & 0xFFu;
}

// The descriptions posted with the codes.
inline constexpr const wchar_t* kTextSuspending = L"Suspending";
inline constexpr const wchar_t* kTextRenderDisconnected = L"Audio render session disconnected";
inline constexpr const wchar_t* kTextCaptureDisconnected = L"Audio capture session disconnected";
inline constexpr const wchar_t* kTextRenderFormatChanged = L"Audio render session format changed";
inline constexpr const wchar_t* kTextCaptureFormatChanged =
    L"Audio caprture session format changed";
inline constexpr const wchar_t* kTextRecovering = L"Audio session recovering";
inline constexpr const wchar_t* kTextDucked = L"Audio render session ducked";
inline constexpr const wchar_t* kTextRecordingFailed = L"Recording file write failed";

}  // namespace Tarnwell
