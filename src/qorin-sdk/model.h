// A registered model: its loaded weight and its settings map, shared by the registry and by every
// cleaner made from it. The settings map holds the control file's settings as text and, once a
// session of the model exists, the objects its sessions share (windows, the FFT object).
//
// Threads: written only under the library mutex (registration, session creation); frame cleaning
// reads nothing from it but what a session fetched when it was built.
#pragma once

#include <memory>
#include <utility>

#include "containers/any_map.h"
#include "weights/weight.h"

using QorinModel = std::pair<std::shared_ptr<NUVEL::WEIGHTS::Weight>, NUVEL::CONTAINERS::AnyMap>;
using QorinModelPtr = std::shared_ptr<QorinModel>;
