#include "sdksessionprovider.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "modelsmanager.h"
#include "tw7logger.h"
#include "twglobals.h"
#include "twtypes.h"

namespace Tarnwell::SDKSessionProvider {

HRESULT HResultOf(QorinResult result) {
    switch (result) {
        case QORIN_OK:
            return S_OK;
        case QORIN_REFUSED_ARGUMENT:
            return E_INVALIDARG;
        default:
            // A refused request or a code of a newer library; the exception codes are negative
            // already.
            return result > 0 ? E_FAIL : static_cast<HRESULT>(result);
    }
}

HRESULT Initialize(const std::wstring& modelsConfig, const std::wstring& modelsFolder) {
    if (g_modelsManager)
        return E_FAIL;
    try {
        g_modelsManager = std::make_unique<ModelsManager>(modelsConfig, modelsFolder);
        const QorinResult init = Qorin_Init(g_modelsManager->GetModelsFolder().c_str());
        if (init != QORIN_OK) {
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Fail to initilize SDK, error", init);
            return HResultOf(init);
        }
        std::vector<std::pair<std::string, std::string>> models;
        if (!g_modelsManager->GetModels(models))
            return E_FAIL;
        std::vector<std::pair<std::string, std::string>> registered;
        for (const auto& model : models) {
            // The same model named again (the directions often share one) is already there.
            if (std::find(registered.begin(), registered.end(), model) != registered.end())
                continue;
            const auto& [name, config] = model;
            const QorinResult result = Qorin_SetWeight(config.c_str(), name.c_str());
            if (result != QORIN_OK) {
                TWTRACE(TW_LEVEL_ERROR, L"Fail to set NC model '%S'(%S), error: %x", name.c_str(),
                        config.c_str(), result);
                return HResultOf(result);
            }
            TWTRACE(TW_LEVEL_INFO, L"NC model set: '%S'(%S)", name.c_str(), config.c_str());
            registered.push_back(model);
        }
        return S_OK;
    } catch (const std::exception& e) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to initialize sessions provider: %S", e.what());
        return E_FAIL;
    }
}

QorinSessionT* CreateSession(uint32_t direction,
                             uint32_t inRate,
                             uint32_t outRate,
                             uint32_t frameMs,
                             uint32_t deviceRate) {
    const std::string model =
        g_modelsManager ? g_modelsManager->GetModel(static_cast<int>(direction), deviceRate) : "";
    QorinSessionT* session =
        model.empty() ? nullptr : Qorin_CreateSession(inRate, outRate, frameMs, model.c_str());
    TWTRACE(TW_LEVEL_INFO, L"SDK session %s # dir: %s, sr: %u, ir: %u, or: %u, fd: %u, model: %S",
            session != nullptr ? L"created" : L"failed to create", DirectionWord(direction),
            deviceRate, inRate, outRate, frameMs, model.c_str());
    return session;
}

}  // namespace Tarnwell::SDKSessionProvider
