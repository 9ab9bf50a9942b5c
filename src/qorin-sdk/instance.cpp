#include "qorin-sdk/instance.h"

#include <iostream>

#include "qorin-sdk/control_file.h"
#include "qorin-sdk/session_table.h"
#include "utils/nuvel_exception.h"

namespace {

std::mutex gLibraryMutex;

}  // namespace

std::mutex& libraryMutex() {
    return gLibraryMutex;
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
    // The table is built first so that it outlives an instance still alive at exit.
    static SessionTable& table = sessionTable();
    static std::unique_ptr<QorinInstanceT> slot;
    (void)table;
    switch (mode) {
        case 0:
            if (!slot)
                refuseMissingInstance();
            return slot.get();
        case 1: {
            std::lock_guard<std::mutex> lock(libraryMutex());
            if (slot)
                NUVEL_THROW_AT("DOUBLE INITIALIZATION WITHOUT DESTROYING", 43);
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
