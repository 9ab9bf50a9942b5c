// The tracer's slot is read by trace statements on many threads while Initialize and Destroy set
// and clear it: the reads and the release must be safe against each other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform_probe.h"
#include "sync_helpers.h"
#include "trace_capture.h"
#include "tw7logger.h"

namespace {

using Tarnwell::TW7Logger;

TEST(TracerThreads, TracingWhileTheTracerIsCreatedAndReleased) {
    const auto before = probe::GetCounters();
    auto sink = std::make_shared<P7_Memory_Sink>();
    IP7_Client* client = P7_Create_Client(sink);
    ASSERT_TRUE(P7_Share_Client(client, L"Tarnwell"));

    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 4; ++t) {
        tracers.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); ++i)
                TWTRACE(Tarnwell::TW_LEVEL_DEBUG, L"worker %d step %d", t, i);
        });
    }
    for (int cycle = 0; cycle < 50; ++cycle) {
        const std::size_t seen = sink->Records().size();
        TW7Logger::CreateInstance();
        // Release only once a trace went through this tracer, so creation, use and release
        // really overlap.
        ASSERT_TRUE(sink->WaitFor([seen](const auto& records) { return records.size() > seen; },
                                  kPatience));
        TW7Logger::ReleaseInstance();
    }
    stop.store(true);
    for (auto& thread : tracers)
        thread.join();

    P7_Unshare_Client(L"Tarnwell");
    EXPECT_EQ(client->Release(), 0);
    EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels);
    EXPECT_EQ(probe::GetCounters().traceClients, before.traceClients);
}

TEST(TracerThreads, ConcurrentCreationMakesOneTracer) {
    const auto before = probe::GetCounters();
    TraceCapture capture;  // creates the tracer; release it so that the threads race to create
    TW7Logger::ReleaseInstance();
    std::vector<std::thread> creators;
    Gate start;
    for (int t = 0; t < 6; ++t) {
        creators.emplace_back([&start] {
            start.Wait();
            TW7Logger::CreateInstance();
        });
    }
    start.Open();
    for (auto& thread : creators)
        thread.join();
    EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels + 1);
}

}  // namespace
