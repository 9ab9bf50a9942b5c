// Sizes, layouts and values of the stand-in's Windows types and codes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "ksmedia.h"
#include "mmreg.h"
#include "objbase.h"
#include "windows.h"

namespace {

TEST(PlatformTypes, SizesFollowTheWindowsAbi) {
    EXPECT_EQ(sizeof(HRESULT), 4u);
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(ULONG), 4u);
    EXPECT_EQ(sizeof(WORD), 2u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
}

TEST(PlatformTypes, WaveFormatLayout) {
    EXPECT_EQ(offsetof(WAVEFORMATEX, nChannels), 2u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, wBitsPerSample), 14u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, Samples), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), 20u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    EXPECT_EQ(WAVE_FORMAT_PCM, 1);
    EXPECT_EQ(WAVE_FORMAT_IEEE_FLOAT, 3);
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, 0xFFFE);
    EXPECT_EQ(SPEAKER_FRONT_CENTER, 4u);
}

TEST(PlatformTypes, ResultCodes) {
    struct Case {
        HRESULT hr;
        std::uint32_t bits;
        bool succeeded;
    };
    const Case cases[] = {
        {S_OK, 0, true},
        {S_FALSE, 1, true},
        {E_FAIL, 0x80004005u, false},
        {E_PENDING, 0x8000000Au, false},
        {E_UNEXPECTED, 0x8000FFFFu, false},
        {E_INVALIDARG, 0x80070057u, false},
        {E_OUTOFMEMORY, 0x8007000Eu, false},
        {E_NOINTERFACE, 0x80004002u, false},
        {E_POINTER, 0x80004003u, false},
        {E_NOTFOUND, 0x80070490u, false},
        {RPC_E_CHANGED_MODE, 0x80010106u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(static_cast<std::uint32_t>(c.hr), c.bits);
        EXPECT_EQ(SUCCEEDED(c.hr), c.succeeded);
        EXPECT_EQ(FAILED(c.hr), !c.succeeded);
    }
}

TEST(PlatformTypes, HresultFromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_IO_PENDING)), 0x800703E5u);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), 0x80070490u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), E_NOTFOUND);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(0x12345u)), 0x80072345u);
    // A value that is already an HRESULT passes through unchanged.
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_NOTFOUND)), E_NOTFOUND);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(0x88890004u)), 0x88890004u);
    static_assert(FAILED(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)));
}

TEST(PlatformTypes, Guids) {
    const GUID ieeeFloat = {
        0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_TRUE(IsEqualGUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, ieeeFloat));
    EXPECT_TRUE(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT == ieeeFloat);
    EXPECT_FALSE(KSDATAFORMAT_SUBTYPE_PCM == ieeeFloat);
    EXPECT_EQ(KSDATAFORMAT_SUBTYPE_PCM.Data1, 1u);
    GUID changed = ieeeFloat;
    changed.Data4[7] ^= 1;
    EXPECT_FALSE(changed == ieeeFloat);
    EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
}

}  // namespace
