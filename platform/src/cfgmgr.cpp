// The configuration manager's device interface lists, over the simulated devices.
#include <algorithm>

#include "cfgmgr32.h"
#include "internal.h"
#include "io_request.h"

using namespace winshim::detail;

namespace {

CONFIGRET CheckArguments(const ULONG* length,
                         const GUID* interfaceClass,
                         DEVINSTID_W deviceId,
                         ULONG flags) {
    if (length == nullptr || interfaceClass == nullptr || deviceId != nullptr)
        return CR_INVALID_POINTER;
    if ((flags & ~CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) != 0)
        return CR_INVALID_FLAG;
    return CR_SUCCESS;
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length,
                                                    LPGUID interfaceClass,
                                                    DEVINSTID_W deviceId,
                                                    ULONG flags) {
    if (auto fault = TakeFault("CM_Get_Device_Interface_List_SizeW"))
        return *fault;
    if (const CONFIGRET cr = CheckArguments(length, interfaceClass, deviceId, flags))
        return cr;
    *length = static_cast<ULONG>(SimulatedInterfaceList(*interfaceClass).size());
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID interfaceClass,
                                               DEVINSTID_W deviceId,
                                               PZZWSTR buffer,
                                               ULONG length,
                                               ULONG flags) {
    if (auto fault = TakeFault("CM_Get_Device_Interface_ListW"))
        return *fault;
    if (buffer == nullptr)
        return CR_INVALID_POINTER;
    if (const CONFIGRET cr = CheckArguments(&length, interfaceClass, deviceId, flags))
        return cr;
    const std::wstring list = SimulatedInterfaceList(*interfaceClass);
    if (list.size() > length)
        return CR_BUFFER_SMALL;
    std::copy(list.begin(), list.end(), buffer);
    return CR_SUCCESS;
}

}  // extern "C"
