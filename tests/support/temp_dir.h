// A fresh directory under the system's temporary directory, removed with everything in it when
// the object is destroyed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorin-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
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

}  // namespace test_support
