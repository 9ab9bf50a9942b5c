#include "mic_player.h"

#include <algorithm>
#include <cstring>

#include "audioclient.h"

namespace host {

winshim::CaptureSource MicPlayer::Source() const {
    return [s = state_](std::uint8_t* packet, std::size_t bytes) -> DWORD {
        std::memset(packet, 0, bytes);
        if (!s->started.load())
            return AUDCLNT_BUFFERFLAGS_SILENT;
        s->handed.store(s->handed.load() + bytes);
        const std::size_t at = s->played.load();
        if (at >= s->bytes.size())
            return AUDCLNT_BUFFERFLAGS_SILENT;
        const std::size_t n = std::min(bytes, s->bytes.size() - at);
        std::memcpy(packet, s->bytes.data() + at, n);
        s->played.store(at + n);
        if (at + n >= s->bytes.size())
            s->done.store(true);
        return 0;
    };
}

}  // namespace host
