// Test helper: the noise-suppression library initialised, through the session provider, with one
// passthrough model (a mask of 1 on every bin) for both directions, for the object's lifetime.
#pragma once

#include <string>

#include <qorin/qorin.h>

#include "modelsmanager.h"
#include "passthrough_models.h"
#include "sdksessionprovider.h"
#include "support/temp_dir.h"
#include "twglobals.h"

class PassthroughLibrary {
  public:
    PassthroughLibrary() {
        const std::string folder = dir_.str();
        const std::string config = WritePassthroughModels(folder);
        result = Tarnwell::SDKSessionProvider::Initialize(
            std::wstring(config.begin(), config.end()), std::wstring(folder.begin(), folder.end()));
    }
    ~PassthroughLibrary() {
        Tarnwell::g_modelsManager.reset();
        Qorin_Destroy();
    }
    PassthroughLibrary(const PassthroughLibrary&) = delete;
    PassthroughLibrary& operator=(const PassthroughLibrary&) = delete;

    HRESULT result = E_FAIL;  // of the provider's Initialize

  private:
    test_support::TempDir dir_;
};
