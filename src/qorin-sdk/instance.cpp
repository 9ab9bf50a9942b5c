#include "qorin-sdk/instance.h"

#include <iostream>

#include "qorin-sdk/control_file.h"
#include "qorin-sdk/session_table.h"
#include "utils/module_pin.h"
#include "utils/nuvel_exception.h"
#include "utils/process_lifetime.h"

namespace {

using NUVEL::UTILS::ProcessLifetime;

// Never destroyed (utils/process_lifetime.h): a host may call Qorin_Destroy from an exit handler
// or a global destructor, and threads may still clean at exit; an instance still alive then is
// left to the process with its models and sessions.
ProcessLifetime<std::mutex> gLibraryMutex;
constinit ProcessLifetime<std::unique_ptr<QorinInstanceT>> gSlot;

}  // namespace

std::mutex& libraryMutex() {
    return gLibraryMutex.value;
}

QorinInstanceT::QorinInstanceT(const char* directory_)
    : directory(NUVEL::SDK::withTrailingSeparator(directory_ ? directory_ : "")) {
    sessionTable().open();
}

QorinInstanceT::~QorinInstanceT() {
    sessionTable().close().clear();  // releases the sessions' hold on their models first
    models.clear();
    weightIndex.clear();
    modelIndex.clear();
    directory.clear();
}

std::shared_ptr<QorinSessionT> QorinInstanceT::findSession(const QorinSessionT* handle) const {
    return sessionTable().find(handle);
}

std::size_t QorinInstanceT::sessionCount() const {
    return sessionTable().size();
}

bool QorinInstanceT::closeSession(const QorinSessionT* handle) {
    // The session is destroyed here, outside the table's lock, unless a clean still holds it.
    if (sessionTable().remove(handle))
        return true;
    std::cout << "WARNING SESSION ISN'T FOUND" << std::endl;
    return false;
}

void refuseMissingInstance() {
    // Reported as Instance(0)'s own refusal, whoever found the instance missing.
    throw NUVEL::UTILS::NUVEL_Exception("TRY TO GET NULL INSTANCE,ISN'T INITIALIZED", __FILE__, 35,
                                        "Instance");
}

QorinInstanceT* Instance(std::uint32_t mode, const char* directory) {
    std::unique_ptr<QorinInstanceT>& slot = gSlot.value;
    switch (mode) {
        case 0:
            if (!slot)
                refuseMissingInstance();
            return slot.get();
        case 1: {
            std::lock_guard<std::mutex> lock(libraryMutex());
            if (slot)
                NUVEL_THROW_AT("DOUBLE INITIALIZATION WITHOUT DESTROYING", 43);
            NUVEL::UTILS::pinThisModule();  // from the first initialisation on
            slot = std::make_unique<QorinInstanceT>(directory);
            return slot.get();
        }
        case 2: {
            std::lock_guard<std::mutex> lock(libraryMutex());
            if (!slot)
                NUVEL_THROW_AT("DESTROYING WITHOUT INTIALIZATION", 53);
            std::unique_ptr<QorinInstanceT> old = std::move(slot);
            old.reset();
            return nullptr;
        }
        default:
            NUVEL_THROW_AT("Incorrect instance access mode...", 58);
    }
}
