// A test process's own scratch folder under the temporary directory, removed with everything in it when the
// process ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace xlimport::testing_support {

// The folder "<prefix><process id>", made when first asked for.
inline std::string ScratchPath(const std::string& prefix, const std::string& name) {
  struct TScratchFolder {
    std::filesystem::path Path;
    ~TScratchFolder() {
      std::error_code ignored;  // a folder left behind is not worth failing a finished test run for
      std::filesystem::remove_all(Path, ignored);
    }
  };
  static const TScratchFolder folder{std::filesystem::temp_directory_path() /
                                     (prefix + std::to_string(getpid()))};
  std::filesystem::create_directories(folder.Path);
  return (folder.Path / name).string();
}

}  // namespace xlimport::testing_support
