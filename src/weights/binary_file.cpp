#include "weights/binary_file.h"

#include <bit>
#include <cstring>
#include <limits>

namespace NUVEL::WEIGHTS {
namespace {

std::uint32_t littleEndian32(const unsigned char* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

}  // namespace

BinaryFile::BinaryFile(UTILS::RegularFile& opened) : file(&opened) {
    if (opened.isOpen())
        left = opened.size();
    else
        failed = true;
}

BinaryFile::BinaryFile(std::istream& stream) : in(&stream) {
    measure();
}

void BinaryFile::measure() {
    if (!*in) {
        failed = true;
        return;
    }
    const std::istream::pos_type start = in->tellg();
    in->seekg(0, std::ios::end);
    const std::istream::pos_type end = in->tellg();
    in->seekg(start);
    if (!*in || start == std::istream::pos_type(-1) || end == std::istream::pos_type(-1) ||
        end < start) {
        failed = true;
        return;
    }
    left = static_cast<std::uint64_t>(end - start);
}

bool BinaryFile::take(char* bytes, std::uint64_t count) {
    if (failed || count > left)
        return fail();
    if (count == 0)
        return true;
    if (file != nullptr) {
        // count <= left, which came from a size_t count or the file's size: it fits a size_t.
        std::size_t got = 0;
        if (!file->read(bytes, static_cast<std::size_t>(count), got) || got != count)
            return fail();  // a read error, or a file that shrank since it was opened
    } else {
        in->read(bytes, static_cast<std::streamsize>(count));
        if (static_cast<std::uint64_t>(in->gcount()) != count)
            return fail();
    }
    left -= count;
    return true;
}

bool BinaryFile::readUint32(std::uint32_t& value) {
    unsigned char b[4];
    if (!take(reinterpret_cast<char*>(b), sizeof b))
        return false;
    value = littleEndian32(b);
    return true;
}

bool BinaryFile::readInt32(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!readUint32(raw))
        return false;
    value = static_cast<std::int32_t>(raw);  // two's complement, as written
    return true;
}

bool BinaryFile::readFloat(float& value) {
    std::uint32_t raw = 0;
    if (!readUint32(raw))
        return false;
    value = std::bit_cast<float>(raw);
    return true;
}

bool BinaryFile::readFloats(float* values, std::size_t count) {
    if (count > std::numeric_limits<std::uint64_t>::max() / 4 || count * 4 > remaining())
        return fail();
    if (!take(reinterpret_cast<char*>(values), std::uint64_t(count) * 4))
        return false;
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char b[4];
            std::memcpy(b, &values[i], 4);
            values[i] = std::bit_cast<float>(littleEndian32(b));
        }
    }
    return true;
}

bool BinaryFile::readBytes(char* bytes, std::size_t count) {
    return take(bytes, count);
}

}  // namespace NUVEL::WEIGHTS
