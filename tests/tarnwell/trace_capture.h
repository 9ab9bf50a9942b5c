// Test helper: a shared tracing client "Tarnwell" with an in-memory sink, and the engine's tracer
// created on it for the lifetime of the object.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "P7_Client.h"
#include "tw7logger.h"

class TraceCapture {
  public:
    TraceCapture() : sink(std::make_shared<P7_Memory_Sink>()), client(P7_Create_Client(sink)) {
        P7_Share_Client(client, L"Tarnwell");
        Tarnwell::TW7Logger::CreateInstance();
    }
    ~TraceCapture() {
        Tarnwell::TW7Logger::ReleaseInstance();
        P7_Unshare_Client(L"Tarnwell");
        client->Release();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    bool WaitForText(const std::wstring& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return sink->WaitForText(text, timeout);
    }
    std::size_t Count(const std::wstring& text) const { return sink->WithText(text).size(); }

    const std::shared_ptr<P7_Memory_Sink> sink;
    IP7_Client* const client;
};
