#include "streammanagerparts.h"

#include "recsession.h"
#include "streamsession.h"

namespace Tarnwell {

namespace {

constexpr uint32_t kFrameMs = 10;

// A StreamSession as its manager drives it; releasing it finalizes the session.
class ManagedStreamSession final : public IManagedStreamSession {
  public:
    ManagedStreamSession(uint32_t sessionId, EndpointSource endpoints)
        : session_(kFrameMs, sessionId, std::move(endpoints)) {}

    HRESULT Initialize(const EndpointDesc& capture, const EndpointDesc& render, uint32_t dir) {
        return session_.Initialize(capture, render, dir);
    }
    HRESULT Start() override { return session_.Start(); }
    HRESULT Stop() override { return session_.Stop(); }
    void SetNCState(uint32_t state) override { session_.SetNCState(state); }
    bool HasCarriedAudio() const override { return session_.HasCarriedAudio(); }

  private:
    StreamSession session_;
};

}  // namespace

StreamManagerParts MakeStreamManagerParts(EndpointSource endpoints) {
    StreamManagerParts parts;
    parts.buildStream = [endpoints](uint32_t sessionId, const EndpointDesc& capture,
                                    const EndpointDesc& render, uint32_t direction) {
        StreamManagerParts::Built<IManagedStreamSession> built;
        auto session = std::make_shared<ManagedStreamSession>(sessionId, endpoints);
        built.hr = session->Initialize(capture, render, direction);
        built.session = std::move(session);
        return built;
    };
    parts.buildRecording = MakeRecordingBuilder(endpoints);
    parts.clock = SteadyMilliseconds;
    return parts;
}

}  // namespace Tarnwell
