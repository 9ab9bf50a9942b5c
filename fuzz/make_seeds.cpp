// Writes a seed corpus for the weight-reader fuzzer into the given directory: valid models of
// every version, one record of every type, and a few malformed files.
#include <iostream>
#include <string>

#include "weight-writer/weight_writer.h"

int main(int argc, char** argv) {
    namespace ww = weight_writer;
    if (argc != 2) {
        std::cerr << "usage: make_seeds DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto save = [&](const ww::WeightWriter& w) { w.save(dir + "/seed" + std::to_string(n++)); };
    for (const char* version : {"0.0.1", "0.0.2", "0.0.3", "0.0.4", "0.0.5"}) {
        ww::ModelDims dims;
        dims.version = version;
        dims.filtrEnd = 16;
        dims.hidden = 4;
        dims.seed = 1;
        save(ww::buildModel(dims));
    }
    ww::WeightWriter all;
    all.floatRecord("f", 1.5f)
        .intRecord("SampleRate", 16000)
        .textRecord("Version", "0.0.5")
        .vectorRecord("MU", {1.f, 2.f})
        .matrixRecord("WeightGRU", {2, 3, {1, 2, 3, 4, 5, 6}})
        .vectorsRecord("BaesLinear", {{1.f}, {}, {2.f, 3.f}})
        .matricesRecord("WeightLinear", {{1, 2, {7, 8}}, {0, 5, {}}});
    save(all);
    save(ww::WeightWriter().intRecord("Step", 160).name("x").uint32(7));
    save(ww::WeightWriter().name("m").uint32(4).int32(-1).int32(-1).float32(0));
    save(ww::WeightWriter().name("l").uint32(6).int32(2).int32(1).int32(1).float32(0));
    return 0;
}
