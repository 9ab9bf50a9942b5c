// Writes a seed corpus for the weight-reader fuzzer into the given directory: valid models of
// every version, one record of every type, and a few malformed files. With a second directory,
// also the seeds of the model-and-session fuzzer there: a control file, a zero byte and its
// weight, for models of every version and a few shapes.
#include <exception>
#include <iostream>
#include <string>

#include "weight-writer/weight_writer.h"

int main(int argc, char** argv) {
    namespace ww = weight_writer;
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: make_seeds DIR [MODEL_SESSION_DIR]\n";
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
    if (argc == 3) {
        int m = 0;
        for (const char* version : {"0.0.1", "0.0.2", "0.0.3", "0.0.4", "0.0.5"}) {
            for (int shape = 0; shape < 3; ++shape) {
                ww::ModelDims dims;
                dims.version = version;
                dims.filtrEnd = shape == 1 ? 128 : 16;
                dims.hidden = shape == 2 ? 12 : 4;
                dims.previewFrames = shape == 2 ? 2 : 1;
                dims.sampleRate = shape == 1 ? 8000 : 16000;
                dims.step = shape == 1 ? 128 : 256;
                dims.seed = 1;
                std::string bytes;
                try {
                    bytes =
                        ww::controlText(dims, "model.bin") + '\0' + ww::buildModel(dims).bytes();
                } catch (const std::exception&) {
                    continue;  // dimensions this version cannot have
                }
                ww::WeightWriter seed;
                seed.raw(bytes);
                seed.save(std::string(argv[2]) + "/seed" + std::to_string(m++));
            }
        }
    }
    return 0;
}
