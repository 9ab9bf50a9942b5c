// Test helper: the noise-suppression library initialised, through the session provider, with one
// passthrough model (a mask of 1 on every bin) for both directions, for the object's lifetime.
#pragma once

#include <string>

#include <qorin/qorin.h>

#include "modelsmanager.h"
#include "sdksessionprovider.h"
#include "support/temp_dir.h"
#include "twglobals.h"
#include "weight-writer/weight_writer.h"

class PassthroughLibrary {
  public:
    PassthroughLibrary() {
        weight_writer::ModelDims dims;
        dims.filtrBegin = 0;
        dims.filtrEnd = 257;
        dims.compressRate = 0;
        dims.outputBias = 20.0f;
        weight_writer::writeModel(dir_.str(), "passthru", dims);
        const std::string entry =
            R"([{"name":"passthru","config":"passthru.ctl","default":true,"minRate":8000,)"
            R"("maxRate":96001}])";
        const std::string config = dir_.file("models.json");
        weight_writer::writeTextFile(
            config, R"({"models":{"inbound":)" + entry + R"(,"outbound":)" + entry + "}}");
        const std::string folder = dir_.str();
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
