// COM ownership for the stream engine: a move-only owner of one interface reference and the
// calling thread's membership of the multithreaded apartment, both released on every path.
//
//     TWComApartment com;                     // first thing on an engine thread
//     TWComPtr<IMMDeviceEnumerator> enumerator;
//     HRESULT hr = CoCreateInstance(..., enumerator.ReceiveVoid());
//
// Works with any interface that has Release() (COM interfaces, the tracing client's objects).
// Threads: an object of these classes belongs to one thread at a time; TWComApartment to the
// thread that made it, which must also destroy it.
#pragma once

#include <utility>

#include "twplatform.h"

namespace Tarnwell {

template <class T>
class TWComPtr {
  public:
    TWComPtr() = default;
    // Takes over the reference the caller holds on `adopted` (no AddRef).
    explicit TWComPtr(T* adopted) noexcept : p_(adopted) {}
    TWComPtr(TWComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    TWComPtr& operator=(TWComPtr&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    TWComPtr(const TWComPtr&) = delete;
    TWComPtr& operator=(const TWComPtr&) = delete;
    ~TWComPtr() { Reset(); }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Releases the reference held, then adopts `adopted`.
    void Reset(T* adopted = nullptr) noexcept {
        T* old = std::exchange(p_, adopted);
        if (old != nullptr)
            old->Release();
    }
    // Gives the reference to the caller, who must release it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }

    // The out-parameter of a call that hands out a reference; what was held is released first.
    T** Receive() noexcept {
        Reset();
        return &p_;
    }
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

  private:
    T* p_ = nullptr;
};

// Enters the multithreaded apartment on construction and leaves it on destruction when the entry
// succeeded (S_OK or S_FALSE); a refused entry is kept in Result() and left alone.
class TWComApartment {
  public:
    TWComApartment() noexcept : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~TWComApartment() {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    TWComApartment(const TWComApartment&) = delete;
    TWComApartment& operator=(const TWComApartment&) = delete;

    bool Entered() const noexcept { return SUCCEEDED(result_); }
    HRESULT Result() const noexcept { return result_; }

  private:
    const HRESULT result_;
};

}  // namespace Tarnwell
