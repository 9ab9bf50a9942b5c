// Captures what the code under test writes to std::cout and std::cerr while the object lives.
// Not thread-safe: use it on the test's own thread, with no other thread writing.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace test_support {

class StreamCapture {
  public:
    StreamCapture()
        : oldOut(std::cout.rdbuf(outText.rdbuf())), oldErr(std::cerr.rdbuf(errText.rdbuf())) {}
    ~StreamCapture() {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string out() const { return outText.str(); }  // standard output so far
    std::string err() const { return errText.str(); }  // standard error so far
    // Forgets what was captured so far.
    void clear() {
        outText.str({});
        errText.str({});
    }

  private:
    std::ostringstream outText;
    std::ostringstream errText;
    std::streambuf* oldOut;
    std::streambuf* oldErr;
};

}  // namespace test_support
