// Fixture of the driver endpoint tests: a reset simulated driver, the engine's tracer on a memory
// sink, and at the end every handle, task-memory block and I/O request back at its start.
#pragma once

#include <string>
#include <vector>

#include "platform/driver_fixture.h"
#include "trace_capture.h"

class SorvaFixture : public DriverFixture {
  protected:
    // The texts traced since the last call.
    std::vector<std::wstring> TakeTraces() {
        std::vector<std::wstring> texts;
        for (const P7_Record& r : traces_.sink->Records())
            texts.push_back(r.text);
        traces_.sink->Clear();
        return texts;
    }

    TraceCapture traces_;
};
