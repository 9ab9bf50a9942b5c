// A thread that gives one path, again and again, to a regular file of fixed content and to a FIFO
// (each made beside it and renamed over it), until the swapper is destroyed: a reader of the path
// meets either, and a reader that checked the name before opening it can open the FIFO. POSIX
// only (Windows has no FIFOs).
#pragma once

#if !defined(_WIN32)

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

class PathSwapper {
  public:
    // path holds content when the swapper starts.
    PathSwapper(std::string path, std::string content)
        : path_(std::move(path)), content_(std::move(content)) {
        std::ofstream(path_, std::ios::binary) << content_;
        thread_ = std::thread([this] {
            const std::string asFile = path_ + ".file";
            const std::string asFifo = path_ + ".fifo";
            while (running_.load()) {
                std::ofstream(asFile, std::ios::binary) << content_;
                std::rename(asFile.c_str(), path_.c_str());
                if (mkfifo(asFifo.c_str(), 0600) == 0)
                    std::rename(asFifo.c_str(), path_.c_str());
                ++swaps_;
            }
        });
    }
    // Stops the thread and leaves the path a regular file with the content.
    ~PathSwapper() {
        running_.store(false);
        thread_.join();
        std::remove(path_.c_str());
        std::ofstream(path_, std::ios::binary) << content_;
    }
    PathSwapper(const PathSwapper&) = delete;
    PathSwapper& operator=(const PathSwapper&) = delete;

    // Rounds of the swap so far (any thread).
    long swaps() const { return swaps_.load(); }

  private:
    const std::string path_;
    const std::string content_;
    std::atomic<bool> running_{true};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

}  // namespace test_support

#endif
