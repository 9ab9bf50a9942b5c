// Little-endian reader of a weight file. It knows how many bytes are left, so the weight reader
// can refuse any length read from the file that the rest of the file cannot hold before it sizes
// a container for it: a corrupt count never turns into a huge allocation.
//
// Used by one thread at a time (the weight reader, under the library mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

#include "utils/non_copyable.h"
#include "utils/regular_file.h"

namespace NUVEL::WEIGHTS {

class BinaryFile : public UTILS::NonCopyMovable {
  public:
    // Reads the file opened by the caller (which must outlive this object and from which nothing
    // has been read yet) from its start up to the size it had when it was opened; a file that is
    // not open gives a reader that is not ok().
    explicit BinaryFile(UTILS::RegularFile& file);
    // Reads from a stream owned by the caller, which must outlive this object; reading starts at
    // the stream's current position and ends at its end.
    explicit BinaryFile(std::istream& stream);
    ~BinaryFile() = default;

    // No open or read error so far.
    bool ok() const { return !failed; }
    // ok() and every byte has been read.
    bool atEnd() const { return !failed && left == 0; }
    // Bytes not read yet (0 after an error).
    std::uint64_t remaining() const { return failed ? 0 : left; }

    // Each read takes exactly its bytes or, when fewer are left or the stream fails, nothing: the
    // reader then stays failed and every later read fails too.
    bool readInt32(std::int32_t& value);
    bool readUint32(std::uint32_t& value);
    bool readFloat(float& value);
    bool readFloats(float* values, std::size_t count);
    bool readBytes(char* bytes, std::size_t count);

  private:
    void measure();
    bool fail() {
        failed = true;
        return false;
    }
    bool take(char* bytes, std::uint64_t count);

    UTILS::RegularFile* file = nullptr;  // the source when reading an opened file
    std::istream* in = nullptr;          // else the stream read from
    std::uint64_t left = 0;
    bool failed = false;
};

}  // namespace NUVEL::WEIGHTS
