// Model registration: a control file names the model's weight file and carries its settings.
#include <cstdint>
#include <iostream>
#include <string>

#include "noise_canceller/noise_cleaner.h"
#include "qorin-sdk/control_file.h"
#include "qorin-sdk/instance.h"
#include "utils/nuvel_exception.h"
#include "utils/regular_file.h"
#include "weights/model_records.h"
#include "weights/weight.h"

namespace {

using NUVEL::SDK::ControlLines;
using NUVEL::WEIGHTS::Weight;

// Prefix of the settings-map names under which the model versions cache the objects their
// sessions share (windows, the FFT object); a control file must not take them.
constexpr char kReservedPrefix[] = "GEN_";
// Weight files whose stem is shorter than this are not loaded.
constexpr std::size_t kMinStemLength = 5;
// Weight files are read whole; a larger one is refused before it is read.
constexpr std::uintmax_t kMaxWeightFileBytes = std::uintmax_t{1} << 30;

// Echoes the setting and stores it as text; false when the key is already set.
bool setEnvironment(QorinModel& model, const std::string& key, const std::string& value) {
    std::cout << "ENVIRONMENT KEY-\"" << key << "\" VALUE-\"" << value << "\"" << std::endl;
    // The text add with overwrite reports a new entry only; a replaced one means a repeated key.
    return model.second.add(key, std::string(value), true) != nullptr;
}

}  // namespace

bool QorinInstanceT::setWeight(const char* controlFile, const char* modelName) {
    using NUVEL::SDK::getFileStem;
    using NUVEL::SDK::makeFullPath;
    using NUVEL::SDK::normalisedPath;

    const std::string name = modelName;
    if (modelIndex.count(name)) {
        std::cout << "ERROR model name \"" << name << "\" is already registered" << std::endl;
        return false;
    }
    ControlLines lines;
    std::string problem;
    if (!NUVEL::SDK::readControlFile(lines, makeFullPath(controlFile, directory), problem)) {
        std::cout << "ERROR control file " << controlFile << ": " << problem << std::endl;
        return false;
    }
    if (lines.empty()) {
        std::cout << "ERROR control file " << controlFile << ": no settings" << std::endl;
        return false;
    }

    auto model = std::make_shared<QorinModel>();
    std::string loadedPath;  // normalised path of the weight file this registration loaded
    for (const auto& [key, value] : lines) {
        if (key == "CONTROLFILE") {
            std::cout << "WARNING there are CONTROLFILE parameter inside of controlFile, skipped"
                      << std::endl;
        } else if (key == "WEIGHT") {
            if (model->first) {
                std::cout << "WARNING multiple weight including, weight exists." << std::endl;
                continue;
            }
            std::cout << "WEIGHT " << value << std::endl;
            const std::string fullPath = makeFullPath(value, directory);
            if (getFileStem(fullPath).size() < kMinStemLength) {
                std::cout << "ERROR WEIGHT NAME ISNT BIGGER ENOUGHT\n";
                continue;
            }
            const std::string path = normalisedPath(fullPath);
            if (const auto shared = weightIndex.find(path); shared != weightIndex.end()) {
                model->first = models[shared->second]->first;
                continue;
            }
            auto weight = std::make_shared<Weight>();
            model->first = weight;
            // Opened once without blocking and read only when it is a regular file within the
            // cap: a FIFO or a device would block the registration.
            NUVEL::UTILS::RegularFile file(fullPath, kMaxWeightFileBytes);
            const std::string fileProblem = file.problem();
            const bool loaded = file.isOpen() && weight->load(file);
            const std::string modelProblem =
                loaded ? NUVEL::WEIGHTS::findModelProblem(*weight) : "";
            if (!loaded || !modelProblem.empty()) {
                std::cout << "WARNING weight isn't loaded \n control file" << controlFile
                          << " \n weigth file: " << fullPath << std::endl;
                if (!loaded)
                    std::cout << "ERROR weight file " << fullPath << ": "
                              << (fileProblem.empty() ? weight->error : fileProblem) << std::endl;
                else
                    std::cout << "WARNING weight can't serve a model: " << modelProblem
                              << std::endl;
                return false;
            }
            loadedPath = path;
        } else if (key.rfind(kReservedPrefix, 0) == 0) {
            std::cout << "WARNING reserved key " << key << " inside of controlFile, skipped"
                      << std::endl;
        } else if (!setEnvironment(*model, key, value)) {
            std::cout << "ERROR control file " << controlFile << ": the key " << key
                      << " is repeated" << std::endl;
            return false;
        }
    }

    // Only a model with a weight and a name is kept: a failed registration leaves nothing behind.
    if (model->first && !name.empty()) {
        // A model that no session could ever use is refused now rather than at every session.
        try {
            NUVEL::NOISE_CANCELLER::checkModel(model);
        } catch (const NUVEL::UTILS::NUVEL_Exception& e) {
            std::cout << "ERROR model " << name << " cannot be used: " << e.getMessage()
                      << std::endl;
            return false;
        }
        models.push_back(model);
        modelIndex[name] = models.size() - 1;
        if (!loadedPath.empty())
            weightIndex[loadedPath] = models.size() - 1;
        return true;
    }
    std::cout << "Warning Weight name isn't included or weight has beeen included before \n"
              << std::endl;
    return false;
}
