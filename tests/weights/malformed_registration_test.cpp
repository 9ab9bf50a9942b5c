// Malformed weight files registered through the C interface: each is refused with 2, nothing is
// left registered, and the registration allocates no more than a small multiple of the file's
// size (measured with a counting global operator new in this test program).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>

#include "qorin-sdk/instance.h"
#include "qorin/qorin.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

// The replacement operators below pair malloc with free themselves; GCC cannot see that once it
// inlines them into the code that calls new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocated{0};

void* countedAlloc(std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed))
        gAllocated.fetch_add(n, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = countedAlloc(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return countedAlloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return countedAlloc(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using test_support::StreamCapture;
using weight_writer::WeightWriter;
namespace ww = weight_writer;

// Bytes a registration may allocate for a weight file of size bytes: a small multiple of the
// size plus a constant for the control file, paths and stream buffers.
std::size_t allocationBound(std::size_t size) {
    return 8 * size + 32 * 1024;
}

class MalformedWeights : public ::testing::Test {
  protected:
    void SetUp() override {
        ww::writeTextFile(dir.file("model.ctl"), "WEIGHT model.bin\n");
        ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
        dims.filtrEnd = 16;  // a small valid 0.0.5 model: about 1.2 kB
        dims.hidden = 4;
        valid = ww::buildModel(dims);
        const auto& starts = valid.recordOffsets();
        for (std::size_t r = 0; r < starts.size(); ++r) {
            const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : valid.size();
            records.push_back(valid.bytes().substr(starts[r], end - starts[r]));
        }
    }
    void TearDown() override { Qorin_Destroy(); }

    // Registers bytes as the model's weight file; checks the allocation bound and that a refused
    // registration leaves no model.
    int registerWeight(const std::string& bytes, const std::string& label) {
        {
            std::ofstream file(dir.file("model.bin"), std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        StreamCapture capture;
        gAllocated = 0;
        gCounting = true;
        const int result = Qorin_SetWeight("model.ctl", "m");
        gCounting = false;
        EXPECT_LE(gAllocated.load(), allocationBound(bytes.size()))
            << label << " (" << bytes.size() << " bytes)";
        if (result != QORIN_OK) {
            std::lock_guard<std::mutex> lock(libraryMutex());
            EXPECT_TRUE(Instance(0)->registeredModels().empty()) << label;
            EXPECT_TRUE(Instance(0)->weightPositions().empty()) << label;
        }
        return result;
    }

    std::string allRecordsBut(std::size_t skipped) const {
        std::string bytes;
        for (std::size_t r = 0; r < records.size(); ++r)
            if (r != skipped)
                bytes += records[r];
        return bytes;
    }

    test_support::TempDir dir;
    ww::ModelDims dims;
    WeightWriter valid;
    std::vector<std::string> records;
};

TEST_F(MalformedWeights, TheValidModelRegisters) {
    EXPECT_EQ(registerWeight(valid.bytes(), "valid"), QORIN_OK);
}

TEST_F(MalformedWeights, CutAnywhere) {
    for (std::size_t cut = 1; cut < valid.size(); ++cut)
        EXPECT_EQ(registerWeight(valid.bytes().substr(0, cut), "cut"), QORIN_REFUSED_ARGUMENT)
            << "cut at " << cut;
    EXPECT_EQ(registerWeight("", "empty"), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(registerWeight(valid.bytes() + "\x01\x02", "stray bytes"), QORIN_REFUSED_ARGUMENT);
}

TEST_F(MalformedWeights, CorruptLengthsAndTypeCodes) {
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    const std::pair<const char*, WeightWriter> bad[] = {
        {"type code 7", WeightWriter().name("x").uint32(7)},
        {"type code 0xFFFFFFFF", WeightWriter().name("x").uint32(0xFFFFFFFFu).int32(0)},
        {"negative name length", WeightWriter().int32(-4).raw("Step")},
        {"huge name length", WeightWriter().int32(kHuge)},
        {"huge text length", WeightWriter().name("t").uint32(2).int32(kHuge)},
        {"negative text length", WeightWriter().name("t").uint32(2).int32(-1)},
        {"huge vector count", WeightWriter().name("MU").uint32(3).int32(kHuge)},
        {"negative vector count", WeightWriter().name("MU").uint32(3).int32(-3)},
        {"matrix huge x huge", WeightWriter().name("G").uint32(4).int32(kHuge).int32(kHuge)},
        {"matrix -1 x -1", WeightWriter().name("G").uint32(4).int32(-1).int32(-1).float32(0)},
        {"matrix -2 x 3", WeightWriter().name("G").uint32(4).int32(-2).int32(3)},
        {"vectors huge count", WeightWriter().name("B").uint32(5).int32(kHuge)},
        {"vectors huge inner count", WeightWriter().name("B").uint32(5).int32(1).int32(kHuge)},
        {"matrices huge count", WeightWriter().name("W").uint32(6).int32(kHuge)},
        {"matrices negative count", WeightWriter().name("W").uint32(6).int32(-1)},
        {"matrices huge inner", WeightWriter().name("W").uint32(6).int32(1).int32(kHuge).int32(4)},
    };
    for (const auto& [label, record] : bad) {
        EXPECT_EQ(registerWeight(record.bytes() + valid.bytes(), label), QORIN_REFUSED_ARGUMENT)
            << label << " first";
        EXPECT_EQ(registerWeight(valid.bytes() + record.bytes(), label), QORIN_REFUSED_ARGUMENT)
            << label << " last";
    }
}

TEST_F(MalformedWeights, WrongVersionText) {
    const std::string versions[] = {"0.0.6", "0.0.5 ", "v0.0.5", "", std::string("0.0.5\0", 6)};
    for (const std::string& version : versions) {
        WeightWriter first;
        first.textRecord("Version", version);  // the first record of a name wins
        EXPECT_EQ(registerWeight(first.bytes() + valid.bytes(), version), QORIN_REFUSED_ARGUMENT)
            << "version '" << version << "'";
    }
}

TEST_F(MalformedWeights, MissingRecords) {
    for (std::size_t r = 0; r < records.size(); ++r)
        EXPECT_EQ(registerWeight(allRecordsBut(r), "missing"), QORIN_REFUSED_ARGUMENT)
            << "without record " << r;
}

TEST_F(MalformedWeights, RepeatedNamesKeepTheirFirstValue) {
    const std::pair<const char*, WeightWriter> firsts[] = {
        {"SampleRate 48000", WeightWriter().intRecord("SampleRate", 48000)},
        {"SampleRate as float", WeightWriter().floatRecord("SampleRate", 16000.f)},
        {"FrameLength 0", WeightWriter().intRecord("FrameLength", 0)},
        {"Version as int", WeightWriter().intRecord("Version", 5)},
        {"MU as matrix", WeightWriter().matrixRecord("MU", {1, 1, {0.f}})},
        {"WeightGRU as list", WeightWriter().matricesRecord("WeightGRU", {})},
    };
    for (const auto& [label, record] : firsts)
        EXPECT_EQ(registerWeight(record.bytes() + valid.bytes(), label), QORIN_REFUSED_ARGUMENT)
            << label;
    // A repeat that agrees with the model changes nothing.
    EXPECT_EQ(registerWeight(valid.bytes() + records[1] + records[0], "benign"), QORIN_OK);
}

}  // namespace
