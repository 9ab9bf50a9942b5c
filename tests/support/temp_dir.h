// A fresh directory under the system's temporary directory, removed with everything in it when
// the object is destroyed.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class TempDir {
  public:
    // A name not taken yet: create_directory makes it only when nothing has that name, so two
    // tests (or processes) never share one.
    TempDir() {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate =
                base / ("qorin-test-" + std::to_string(random() % 1'000'000'000'000ull));
            if (std::filesystem::create_directory(candidate)) {
                dir = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("no free temporary directory name");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return dir; }
    std::string str() const { return dir.string(); }
    // The path of name inside the directory (name may contain subdirectories).
    std::string file(const std::string& name) const { return (dir / name).string(); }
    // Creates a subdirectory (and its parents) and returns its path.
    std::string mkdir(const std::string& name) const {
        std::filesystem::create_directories(dir / name);
        return (dir / name).string();
    }

  private:
    std::filesystem::path dir;
};

// The names of the entries of the directory at dir, sorted.
inline std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace test_support
