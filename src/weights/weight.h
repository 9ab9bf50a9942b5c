// A model's weight file and the weight object that holds it.
//
// File format (little-endian, floats IEEE 754 binary32): records back to back up to the end of
// the file, no header. Record: int32 name length n, n name bytes, uint32 type code, payload:
//   0 float | 1 int32 | 2 int32 m + m bytes of text | 3 int32 m + m floats |
//   4 int32 rows r + int32 cols c + r*c floats, row-major |
//   5 int32 m + m payloads of type 3 | 6 int32 m + m payloads of type 4.
// The first record of a name wins; a repeated name is read and dropped.
//
// The reader trusts nothing in the file: a negative length or count, one that the bytes left in
// the file cannot hold, a record cut by the end of the file and an unknown type code each make
// the whole file corrupt. No container is sized before its length has passed that check, so a
// load allocates at most a small multiple of the file's size.
//
// Threads: load() runs once, under the library mutex (model registration). Afterwards a Weight
// is never changed and any thread may read it without a lock. Always held by
// std::shared_ptr<Weight>: the registry, its models and their cleaners share it.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>

#include "containers/any_map.h"
#include "containers/matrix.h"

namespace NUVEL::UTILS {
class RegularFile;
}

namespace NUVEL::WEIGHTS {

class BinaryFile;

// Keys of the records that give a model's framing and version (never destroyed).
extern const std::string& kSampleRateKey;   // "SampleRate"
extern const std::string& kFrameLengthKey;  // "FrameLength"
extern const std::string& kVersionKey;      // "Version"

// The error text of a failed load.
extern const char* const kCorruptedWeightFile;  // "Corrupted weight file!"

class Weight {
  public:
    // Reads every record of the file at path into values. True when the file was read to its end
    // (an empty file included: it prints "Warning Nothing added from weight" on the standard
    // output). False, with values emptied and error set to "Corrupted weight file!", when the file
    // cannot be opened or read, is not a regular file (opened once, without blocking, and judged
    // by what was opened: see utils/regular_file.h), a record is cut by the end of the file, a
    // type code is unknown, or a length is negative or larger than the bytes left. Nothing is
    // printed on failure.
    bool load(const char* path);
    // The same from a file the caller opened (and owns) and has read nothing from, up to the size
    // it had when it was opened; a file that is not open fails as a missing one does.
    bool load(UTILS::RegularFile& file);
    // The same from an open binary stream (owned by the caller), from its position to its end.
    bool load(std::istream& stream);

    // The value stored under key. T is one of int, std::vector<float>, Matrix,
    // std::vector<std::vector<float>>, std::vector<Matrix>. Throws NUVEL_Exception "ERROR DATA
    // With Key: <key>doesn't exists" when the key is missing or holds another type. The
    // reference stays valid as long as this Weight lives.
    template <typename T>
    const T& getReference(const std::string& key) const;

    // (frame duration in ms, sample rate in Hz) from the int records "SampleRate" (8000, 16000 or
    // 32000) and "FrameLength" (positive); the duration FrameLength*1000/SampleRate, truncated,
    // must be 10, 15, 20, 30, 32 or 40 ms. Otherwise throws NUVEL_Exception "there are no
    // needing Weight information in Weight ".
    std::pair<std::int64_t, std::int64_t> getWeightInfo() const;

    // A copy of the text record "Version"; throws NUVEL_Exception "there are no Weight version in
    // Weight " when it is missing or not a text.
    std::string getWeightVersion() const;

    CONTAINERS::AnyMap values;  // the loaded records, one entry per distinct name
    std::string error;          // empty after a successful load, else why it failed

  private:
    bool readAll(BinaryFile& file);
    bool readValue(const std::string& name, std::uint32_t type, BinaryFile& file);
    bool corrupt();
};

}  // namespace NUVEL::WEIGHTS
