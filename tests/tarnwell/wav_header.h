// Test helper: the sizes a WAV file's own header declares, read from its RIFF chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace wav_header {

// The sizes the file's own header declares: the RIFF chunk and the data chunk, in bytes (libsndfile
// itself reads a file with a stale header by its length, other readers trust these).
struct HeaderSizes {
    uint32_t riff = 0;
    uint32_t data = 0;
    uint64_t dataOffset = 0;  // where the data chunk's samples begin
};
inline HeaderSizes ReadHeaderSizes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    auto u32 = [&in] {
        unsigned char b[4] = {};
        in.read(reinterpret_cast<char*>(b), 4);
        return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                     static_cast<uint32_t>(b[3]) << 24);
    };
    HeaderSizes sizes;
    char id[4] = {};
    in.read(id, 4);
    sizes.riff = u32();
    in.read(id, 4);  // "WAVE"
    while (in.read(id, 4)) {
        const uint32_t size = u32();
        if (std::string(id, 4) == "data") {
            sizes.data = size;
            sizes.dataOffset = static_cast<uint64_t>(in.tellg());
            break;
        }
        in.seekg(size + (size & 1), std::ios::cur);
    }
    return sizes;
}

}  // namespace wav_header
