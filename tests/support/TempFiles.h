// Scratch files of a test program: one private directory per process, made on
// first use and removed when the program ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace PagvelaTest {

inline const std::filesystem::path& TempDir() {
  struct TDir {
    std::filesystem::path Path;
    pid_t Owner = getpid();
    TDir() {
      std::string Pattern =
          (std::filesystem::temp_directory_path() / "pagvela-test-XXXXXX").string();
      if (!mkdtemp(Pattern.data())) throw std::runtime_error("cannot create " + Pattern);
      Path = Pattern;
    }
    // Not from a forked child that ends: the directory is its parent's.
    ~TDir() {
      std::error_code Ignored;
      if (getpid() == Owner) std::filesystem::remove_all(Path, Ignored);
    }
  };
  static const TDir Dir;
  return Dir.Path;
}

// AText in TempDir()/AName (its directories made), with permissions AMode;
// returns the file's path.
inline std::string WriteTempFile(const std::string& AName, const std::string& AText,
                                 int AMode = 0600) {
  const std::filesystem::path Path = TempDir() / AName;
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << AText;
  std::filesystem::permissions(Path, static_cast<std::filesystem::perms>(AMode));
  return Path.string();
}

inline std::string ReadTextFile(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

}  // namespace PagvelaTest
