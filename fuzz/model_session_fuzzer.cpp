// libFuzzer target: a control file and a weight file, registered through the C interface, then
// cleaned with in several session shapes. Input: the control text, one zero byte, the weight
// bytes (no zero byte: the whole input is the weight, with a control file naming it alone).
// A model that registers must build a session of every shape, and every frame of a built session
// must be cleaned; nothing may crash, read out of bounds or leak.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "qorin/qorin.h"

namespace {

struct Shape {
    std::uint32_t in, out, ms;
};
constexpr Shape kShapes[] = {{16000, 16000, 10},
                             {48000, 44100, 20},
                             {8000, 16000, 40},
                             {32000, 32000, 30}};

// One folder per fuzzing process, removed at exit.
const std::string& folder() {
    static const std::string path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorin-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            __builtin_trap();
        return pattern;
    }();
    static const struct Remove {
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove;
    return path;
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(nullptr);  // registration echoes every line; the fuzzer needs none of it
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string control =
        split == std::string::npos ? "WEIGHT model.bin\n" : input.substr(0, split);
    const std::string weight = split == std::string::npos ? input : input.substr(split + 1);
    write(folder() + "/model.ctl", control);
    write(folder() + "/model.bin", weight);

    if (Qorin_Init(folder().c_str()) != QORIN_OK)
        __builtin_trap();
    if (Qorin_SetWeight("model.ctl", "fuzzed") == QORIN_OK) {
        for (const Shape& s : kShapes) {
            QorinSessionT* session = Qorin_CreateSession(s.in, s.out, s.ms, "fuzzed");
            if (session == nullptr)
                __builtin_trap();  // registered, yet no session: the registration check missed it
            std::vector<float> in(s.in * s.ms / 1000), out(s.out * s.ms / 1000);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<float>((i * 37) % 200) / 200.0f - 0.5f;
            for (int f = 0; f < 3; ++f) {
                if (Qorin_CleanNoise(session, in.data(), static_cast<std::uint32_t>(in.size()),
                                     out.data(),
                                     static_cast<std::uint32_t>(out.size())) != QORIN_OK)
                    __builtin_trap();
            }
            Qorin_CloseSession(session);
        }
    }
    Qorin_Destroy();
    return 0;
}
