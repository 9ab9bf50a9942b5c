// Fixture of the live-audio tests: skipped without the private sound server; the test thread in
// the multithreaded apartment, the engine's tracer on a memory sink, and an engine stand-in whose
// inbox NotifyInternalError posts to. A worker thread for an endpoint's audio calls, in the
// apartment as the engine's stream worker is.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "live_audio.h"
#include "tarnwell/recording_engine.h"
#include "tarnwell/trace_capture.h"
#include "twcom.h"
#include "twglobals.h"

class MediaLive : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_LIVE_SERVER();
        ASSERT_TRUE(apartment_.Entered());
        traces_ = std::make_unique<TraceCapture>();
        engine_ = std::make_unique<RecordingEngine>();
        Tarnwell::g_engineInbox.store(engine_->GetInbox());
    }
    void TearDown() override {
        Tarnwell::g_engineInbox.store(nullptr);
        engine_.reset();
        traces_.reset();
    }

    // Prints the traces so far whose text contains `part` (every trace for an empty part), so
    // that the test's output shows what the endpoints said under this platform.
    void PrintTraces(const std::wstring& part = L"") const {
        for (const P7_Record& r : traces_->sink->Records()) {
            if (!part.empty() && r.text.find(part) == std::wstring::npos)
                continue;
            const std::string text(r.text.begin(), r.text.end());  // the texts are ASCII
            std::printf("  trace [level %d]: %s\n", static_cast<int>(r.level), text.c_str());
        }
        std::fflush(stdout);
    }

    Tarnwell::TWComApartment apartment_;
    std::unique_ptr<TraceCapture> traces_;
    std::unique_ptr<RecordingEngine> engine_;
};

// A thread in the multithreaded apartment that runs `work` once; joined by its destructor.
class ApartmentThread {
  public:
    explicit ApartmentThread(std::function<void()> work)
        : thread_([work = std::move(work)] {
              Tarnwell::TWComApartment apartment;
              work();
          }) {}
    ~ApartmentThread() { Join(); }
    ApartmentThread(const ApartmentThread&) = delete;
    ApartmentThread& operator=(const ApartmentThread&) = delete;
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::thread thread_;
};
