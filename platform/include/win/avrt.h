// The multimedia class scheduler: registering a thread under a task name and reverting.
//
// Part of the Linux stand-in for the Windows platform (libwinshim). Nothing is scheduled
// differently; each registration is recorded (task name, thread, index, reverted) and can be read,
// and made to fail, through winshim/control.h.
#pragma once

#include "windows.h"

extern "C" {

// Registers the calling thread with the task "Audio", "Pro Audio", "Capture", "Playback",
// "Distribution", "Games" or "Window Manager". Returns a registration handle (not a kernel handle:
// it is given back to AvRevertMmThreadCharacteristics, never to CloseHandle) and stores the task
// index; NULL with the last error on failure (ERROR_INVALID_TASK_NAME for an unknown task,
// ERROR_INVALID_PARAMETER for a null argument).
HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR taskName, LPDWORD taskIndex);
// Ends a registration; FALSE with ERROR_INVALID_HANDLE for a handle that is not registered.
BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE registration);

}  // extern "C"
