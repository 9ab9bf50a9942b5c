// The configuration manager's device interface lists.
//
// Part of the Linux stand-in for the Windows platform (libwinshim). The interfaces listed are the
// simulated devices' (winshim/driver.h). Any thread.
#pragma once

#include "windows.h"

using CONFIGRET = DWORD;
using PULONG = ULONG*;
using LPGUID = GUID*;
using DEVINSTID_W = WCHAR*;
using PZZWSTR = WCHAR*;

inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x02;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_FAILURE = 0x13;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;

inline constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x0;
inline constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x1;

extern "C" {

// The length, in wide characters, of the interface list of a class: every path with its zero,
// then one more zero (1 for an empty list). No device instance filter is offered: `deviceId`
// must be null (CR_INVALID_POINTER otherwise, as for a null length or class).
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length,
                                                    LPGUID interfaceClass,
                                                    DEVINSTID_W deviceId,
                                                    ULONG flags);
// Fills `buffer` (`length` wide characters) with that list; CR_BUFFER_SMALL when it does not fit.
CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID interfaceClass,
                                               DEVINSTID_W deviceId,
                                               PZZWSTR buffer,
                                               ULONG length,
                                               ULONG flags);

}  // extern "C"
