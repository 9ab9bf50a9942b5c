// The counted IUnknown base of the stand-in's COM objects: an atomic reference count, a
// QueryInterface that answers IID_IUnknown and the interfaces listed, and the process-wide count
// of live objects that winshim::GetCounters() reports as comObjects.
//
// Threads: AddRef, Release and QueryInterface may be called on any thread, also concurrently.
// Ownership: an object is created with one reference for its creator and deletes itself when the
// last reference is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "objbase.h"

namespace winshim::sim {

// Live stand-in COM objects (every CountedUnknown not yet deleted).
extern constinit std::atomic<std::int64_t> g_comObjects;

// `Interface` is the object's main interface (derived from IUnknown); `Iids` are the interface ids
// QueryInterface answers with that interface besides IID_IUnknown.
template <class Interface, const IID&... Iids>
class CountedUnknown : public Interface {
  public:
    CountedUnknown() { g_comObjects.fetch_add(1); }
    virtual ~CountedUnknown() { g_comObjects.fetch_sub(1); }
    CountedUnknown(const CountedUnknown&) = delete;
    CountedUnknown& operator=(const CountedUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || ((riid == Iids) || ...)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

  private:
    std::atomic<ULONG> references_{1};
};

}  // namespace winshim::sim
