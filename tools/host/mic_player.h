// Plays a signal into the simulated microphone as its capture source: one packet of the signal
// per device period (the stand-in hands the same packet to every started capture stream of the
// device), silent until Start and after the signal's end.
//
// Threads: the source runs on the stand-in's clock thread; Start, Done and Played on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "winshim/audio.h"

namespace host {

class MicPlayer {
  public:
    explicit MicPlayer(std::vector<std::uint8_t> bytes) : state_(std::make_shared<State>()) {
        state_->bytes = std::move(bytes);
    }
    // The capture source to hand to winshim::SetCaptureSource; it shares the player's state.
    winshim::CaptureSource Source() const;
    void Start() { state_->started.store(true); }
    // True once the whole signal was handed out.
    bool Done() const { return state_->done.load(); }
    // Bytes of the signal handed out so far.
    std::size_t Played() const { return state_->played.load(); }
    // Bytes of every packet since Start, the silent ones after the signal included.
    std::size_t Handed() const { return state_->handed.load(); }

  private:
    struct State {
        std::vector<std::uint8_t> bytes;
        std::atomic<bool> started{false};
        std::atomic<std::size_t> played{0};  // written by the clock thread only
        std::atomic<std::size_t> handed{0};  // written by the clock thread only
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace host
