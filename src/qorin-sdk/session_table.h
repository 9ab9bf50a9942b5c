// The open sessions of the library, by handle: what a frame looks up before it cleans.
//
// A frame must never wait for a registration or for a session being built, so the table has a
// lock of its own instead of the library mutex: a frame's lookup takes it shared, and only
// publishing a built session, removing a closed one, and opening or shutting the table (the
// library's init and destroy) take it exclusively, each for a few map operations. Building a
// session, reading files and destroying sessions all happen outside it.
//
// Handles are tokens, not addresses: each published session gets the next value of a counter
// that runs for the whole process, so a handle is never handed out twice and a closed handle is
// refused even when a new session occupies the memory of the old one.
//
// Threads: any. open(), close(), publish() and remove() are called under the library mutex (so
// they keep the registry's order); find() from any thread, with or without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

class QorinSessionT;

class SessionTable {
  public:
    // Marks the library initialised (its instance exists). The table must be empty.
    void open();
    // Marks it not initialised and hands every open session to the caller, in creation order, to
    // be destroyed outside the table's lock.
    std::vector<std::shared_ptr<QorinSessionT>> close();

    // Adds a built session and returns its new handle.
    QorinSessionT* publish(std::shared_ptr<QorinSessionT> session);
    // Takes the session of handle out of the table; empty when handle is not open.
    std::shared_ptr<QorinSessionT> remove(const QorinSessionT* handle);

    // A second owner of the open session of handle, or empty for a null, closed or unknown
    // handle. Throws NUVEL_Exception "TRY TO GET NULL INSTANCE,ISN'T INITIALIZED" when the
    // library is not initialised. Allocates nothing.
    std::shared_ptr<QorinSessionT> find(const QorinSessionT* handle) const;

    std::size_t size() const;

  private:
    mutable std::shared_mutex mutex;
    bool live = false;
    // Handle value to session; handles grow, so the order is the creation order.
    std::map<std::uintptr_t, std::shared_ptr<QorinSessionT>> sessions;
};

// The process's table, built at its first use and never destroyed (it stays usable at exit).
SessionTable& sessionTable();
