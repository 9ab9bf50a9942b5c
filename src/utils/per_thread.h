// One object of type T for each thread that asks for it, made on the thread's first call and
// deleted when the thread ends. Kept under a pthread key rather than in a thread_local object: on
// Windows mingw's emulated thread-local storage can free a thread_local object's memory before its
// destructor has run (a crash at thread exit).
//
// Threads: current() on any thread, each getting its own object. Ownership: each thread's object
// belongs to that thread. The library's holders are never destroyed (utils/process_lifetime.h),
// so a thread that still runs during exit keeps its object; a holder that is destroyed takes the
// calling thread's object with its key (threads that have ended freed theirs already), and must
// not be destroyed while another thread may still use it.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>

namespace NUVEL::UTILS {

template <class T>
class PerThread {
  public:
    PerThread() {
        if (pthread_key_create(&key, release) != 0)
            throw std::bad_alloc();
    }
    ~PerThread() {
        release(pthread_getspecific(key));
        pthread_key_delete(key);
    }
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // The calling thread's object, made (value-initialised) on its first call.
    T& current() {
        if (auto* state = static_cast<T*>(pthread_getspecific(key)))
            return *state;
        auto state = std::make_unique<T>();
        if (pthread_setspecific(key, state.get()) != 0)
            throw std::bad_alloc();
        return *state.release();
    }

  private:
    static void release(void* state) noexcept { delete static_cast<T*>(state); }

    pthread_key_t key;
};

}  // namespace NUVEL::UTILS
