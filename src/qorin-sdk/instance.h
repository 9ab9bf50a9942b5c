// The process-wide library instance: the models directory and the model registry (its sessions
// are in the session table), reached through Instance() and guarded by the one library mutex.
//
// Threads: any caller thread. The library mutex (libraryMutex()) guards the instance slot and
// everything inside the instance; Instance() modes 1 and 2 take it themselves, every other user
// holds it around Instance(0) and the member calls. The mutex is not recursive: nothing that
// runs under it calls back into an entry point. The open sessions live in the session table
// (session_table.h), which has its own lock: frames look their session up there and never take
// the library mutex, so they never wait for a registration or a session being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qorin-sdk/model.h"

class QorinSessionT;

class QorinInstanceT {
  public:
    // directory: the models directory; kept with '/' appended unless it is empty or already
    // ends in '/' or '\'.
    explicit QorinInstanceT(const char* directory);
    // Destroys every open session, then the models, then both indexes, then the directory.
    ~QorinInstanceT();
    QorinInstanceT(const QorinInstanceT&) = delete;
    QorinInstanceT& operator=(const QorinInstanceT&) = delete;

    // Registers the model of controlFile under modelName (both not null). True when the model
    // was registered; a failed registration leaves nothing behind. Messages go to the standard
    // output stream. Caller holds the library mutex. Defined in registry.cpp.
    bool setWeight(const char* controlFile, const char* modelName);

    // Builds a session and publishes it in the session table; returns its handle (never one
    // handed out before). Failures are exceptions. Caller holds the library mutex. Defined in
    // session.cpp.
    QorinSessionT* createSession(int inRate, int outRate, int frameMs, const char* modelName);

    // Removes the session of handle from the table (it is destroyed once no clean of it is still
    // running). False, with "WARNING SESSION ISN'T FOUND" on the standard output, when handle is
    // not an open session (null included). Caller holds the library mutex.
    bool closeSession(const QorinSessionT* handle);

    // A second owner of the open session of handle, or empty (null handle, closed or unknown).
    // Any thread; the result may be kept after the call.
    std::shared_ptr<QorinSessionT> findSession(const QorinSessionT* handle) const;

    const std::string& modelsDirectory() const { return directory; }
    const std::vector<QorinModelPtr>& registeredModels() const { return models; }
    // Model name to position in registeredModels().
    const std::map<std::string, std::size_t>& modelPositions() const { return modelIndex; }
    // Normalised weight-file path to the position of the model that loaded it.
    const std::map<std::string, std::size_t>& weightPositions() const { return weightIndex; }
    std::size_t sessionCount() const;

  private:
    std::string directory;
    std::vector<QorinModelPtr> models;  // registration order, never reordered
    std::map<std::string, std::size_t> weightIndex;
    std::map<std::string, std::size_t> modelIndex;
};

// The library mutex (plain, not recursive), built when the library is loaded and never destroyed.
std::mutex& libraryMutex();

// The instance slot, never destroyed: an instance still alive at process exit is left to the
// process, and Instance() works in exit handlers and destructors. mode 0: the instance (no lock
// of its own; throws "TRY TO GET NULL INSTANCE,ISN'T INITIALIZED" when there is none). mode 1:
// under the library mutex, creates the instance for directory (null is taken as empty) and
// returns it; the first creation pins the library (utils/module_pin.h); throws "DOUBLE
// INITIALIZATION WITHOUT DESTROYING" when one exists. mode 2: under the library mutex, destroys the
// instance and returns null; throws "DESTROYING WITHOUT INTIALIZATION" when there is none. Any
// other mode throws "Incorrect instance access mode...". Every refusal leaves the slot as it was.
QorinInstanceT* Instance(std::uint32_t mode, const char* directory = nullptr);

// Throws the refusal of Instance(0) without an instance: "TRY TO GET NULL INSTANCE,ISN'T
// INITIALIZED".
[[noreturn]] void refuseMissingInstance();
