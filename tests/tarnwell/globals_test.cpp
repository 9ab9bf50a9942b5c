// Process globals and shared types.
#include <gtest/gtest.h>

#include "platform_probe.h"
#include "twglobals.h"

namespace {

using namespace Tarnwell;

TEST(Globals, WorkingFormatIsSixteenKilohertzMonoFloat) {
    ASSERT_TRUE(kNCWaveFormat);
    const WAVEFORMATEX* format = kNCWaveFormat->format;
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(format->nChannels, 1);
    EXPECT_EQ(format->nSamplesPerSec, 16000u);
    EXPECT_EQ(format->nAvgBytesPerSec, 64000u);
    EXPECT_EQ(format->nBlockAlign, 4);
    EXPECT_EQ(format->wBitsPerSample, 32);
    EXPECT_EQ(format->cbSize, 22);
    const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
    EXPECT_EQ(extensible->Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(extensible->dwChannelMask, SPEAKER_FRONT_CENTER);
    EXPECT_TRUE(extensible->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    if (probe::kStandIn) {
        EXPECT_GE(probe::GetCounters().taskMemBlocks, 1);  // held from the task allocator
    }
}

TEST(Globals, WaveFormatOwnerFreesItsBlock) {
    SKIP_WITHOUT_STAND_IN("count the task allocator's blocks");
    const auto before = probe::GetCounters().taskMemBlocks;
    {
        TWWaveFormat owner(static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX))));
        EXPECT_EQ(probe::GetCounters().taskMemBlocks, before + 1);
    }
    EXPECT_EQ(probe::GetCounters().taskMemBlocks, before);
    TWWaveFormat empty(nullptr);  // nothing to free
}

TEST(Globals, StartEmpty) {
    EXPECT_EQ(g_inboundActivityLevel.load(), 0);
    EXPECT_EQ(g_outboundActivityLevel.load(), 0);
    EXPECT_FALSE(g_engine);
    EXPECT_FALSE(g_engineInbox.load());
    EXPECT_FALSE(g_modelsManager);
}

TEST(SharedTypes, DirectionsAndNotificationCodes) {
    EXPECT_STREQ(DirectionWord(1), L"in");
    EXPECT_STREQ(DirectionWord(0), L"out");
    EXPECT_STREQ(DirectionWord(5), L"out");
    EXPECT_EQ(StreamNotificationType(3, 0), 0x30000u);
    EXPECT_EQ(StreamNotificationType(3, 1), 0x300u);
    EXPECT_EQ(StreamNotificationType(8, 7), 0x80000u);

    struct Case {
        uint32_t kind;
        uint32_t direction;
        InternalErrorCode code;
    };
    for (const Case& c :
         {Case{kEventRenderDisconnected, 1, 0x200}, Case{kEventRenderDisconnected, 0, 0x20000},
          Case{kEventCaptureFormatChanged, 1, 0x500}, Case{kEventRecoveryTick, 0, 0x60000},
          Case{kEventDucked, 1, 0x700}, Case{kEventDucked, 0, 0x70000}}) {
        EXPECT_EQ(MakeInternalErrorCode(c.kind, c.direction), c.code);
        EXPECT_EQ(InternalErrorDirection(c.code),
                  c.direction == 1 ? kDirectionInbound : kDirectionOutbound);
        EXPECT_EQ(InternalErrorKind(c.code), c.kind);
    }
    EXPECT_EQ(InternalErrorDirection(kInternalShutdown), kDirectionOutbound);
    EXPECT_EQ(InternalErrorDirection(0x800), kDirectionInbound);
}

}  // namespace
