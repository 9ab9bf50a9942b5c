// Marker bases for the stream engine's classes that must not be copied and/or moved.
#pragma once

namespace CmnUtils {

class NonCopyable {
  public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

  protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
    NonCopyable(NonCopyable&&) = default;
    NonCopyable& operator=(NonCopyable&&) = default;
};

class NonMovable {
  public:
    NonMovable(NonMovable&&) = delete;
    NonMovable& operator=(NonMovable&&) = delete;

  protected:
    NonMovable() = default;
    ~NonMovable() = default;
    NonMovable(const NonMovable&) = default;
    NonMovable& operator=(const NonMovable&) = default;
};

class NonCopyMovable : public NonCopyable, public NonMovable {
  protected:
    NonCopyMovable() = default;
    ~NonCopyMovable() = default;
};

}  // namespace CmnUtils
