#include "qorin-sdk/instance.h"

#include <iostream>

#include "qorin-sdk/control_file.h"
#include "utils/nuvel_exception.h"

namespace {

std::mutex gLibraryMutex;

}  // namespace

std::mutex& libraryMutex() {
    return gLibraryMutex;
}

QorinInstanceT::QorinInstanceT(const char* directory_)
    : directory(NUVEL::SDK::withTrailingSeparator(directory_ ? directory_ : "")) {}

QorinInstanceT::~QorinInstanceT() {
    sessions.clear();  // releases the sessions' hold on their models first
    models.clear();
    weightIndex.clear();
    modelIndex.clear();
    directory.clear();
}

std::shared_ptr<QorinSessionT> QorinInstanceT::findSession(const QorinSessionT* handle) const {
    if (handle)
        for (const auto& session : sessions)
            if (session.get() == handle)
                return session;
    return {};
}

bool QorinInstanceT::closeSession(const QorinSessionT* handle) {
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (handle && it->get() == handle) {
            sessions.erase(it);
            return true;
        }
    }
    std::cout << "WARNING SESSION ISN'T FOUND" << std::endl;
    return false;
}

QorinInstanceT* Instance(std::uint32_t mode, const char* directory) {
    static std::unique_ptr<QorinInstanceT> slot;
    switch (mode) {
        case 0:
            if (!slot)
                NUVEL_THROW_AT("TRY TO GET NULL INSTANCE,ISN'T INITIALIZED", 35);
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
