/*
 * Saves, loads and compares the point an import reached, as a small JSON file.
 * DescribeImportSource gives the source as it is now and LoadResumeState the one saved; the saved
 * LastRow means something only when ResumeMismatch finds no difference between them.
 * SaveResumeState replaces the file through a temporary one whose name RemoveResumeState
 * recognises later, so the two must agree on its pattern. TableFileStem stands apart and only
 * makes a table name fit for a file name.
 */
#include "ResumeState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace xlimport {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<TResumeState> DescribeImportSource(const std::string& workbook, const std::string& sheet,
                                                 const std::string& table) {
  // The error code is tested after each call because the next one overwrites it.
  std::error_code error;
  const fs::path path = fs::absolute(workbook, error);
  if (error) return std::nullopt;
  TResumeState state;
  state.Size = fs::file_size(path, error);
  if (error) return std::nullopt;
  const auto modified = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  // Normalised because ResumeMismatch compares paths as text: "/data/in/../a.xlsx" and
  // "/data/a.xlsx" must come out alike. Symbolic links are not resolved.
  state.Workbook = path.lexically_normal().string();
  // The file clock's epoch is left to the implementation; going through system time gives a number
  // that can be stored and compared later.
  state.Modified = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::file_clock::to_sys(modified).time_since_epoch())
                       .count();
  state.Sheet = sheet;
  state.Table = table;
  return state;
}

std::optional<TResumeState> LoadResumeState(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    // Broken JSON, a missing key and a value of the wrong type all throw json::exception, so a
    // damaged file counts as no state.
    const json root = json::parse(in);
    TResumeState state;
    state.Workbook = root.at("workbook").get<std::string>();
    state.Size = root.at("size").get<std::uintmax_t>();
    state.Modified = root.at("modified").get<std::int64_t>();
    state.Sheet = root.at("sheet").get<std::string>();
    state.Table = root.at("table").get<std::string>();
    state.LastRow = root.at("lastRow").get<int>();
    return state;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

void SaveResumeState(const std::string& path, const TResumeState& state) {
  // These keys must stay the ones LoadResumeState asks for; it refuses a file that lacks one of
  // them.
  const json root = {{"workbook", state.Workbook}, {"size", state.Size},   {"modified", state.Modified},
                     {"sheet", state.Sheet},       {"table", state.Table}, {"lastRow", state.LastRow}};
  // A name of this process's own (another may save the same state at the same moment); one left by a run
  // killed while writing it is removed with the state (RemoveResumeState).
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    // Readable by its owner only, as the reject file: it names the workbook and the table.
    const int created = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (created >= 0) close(created);
    // Truncating a file that exists keeps its mode, so the 0600 from open above survives; a stream
    // cannot set a mode itself.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << root.dump(2) << '\n';
    // Pushes the buffered text out, so that a full disk shows in the stream's state before the
    // rename replaces the old file.
    out.flush();
    if (!out) {
      // Taken first, as closing and removing may change errno.
      const int code = errno;
      out.close();
      std::remove(temporary.c_str());
      throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(code));
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    throw std::runtime_error("cannot replace " + path + ": " + error.message());
  }
}

void RemoveResumeState(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  const fs::path state(path);
  const std::string prefix = state.filename().string() + ".tmp";
  // A bare file name has an empty parent path, which cannot be listed; "." stands for the current
  // folder.
  const fs::path folder = state.has_parent_path() ? state.parent_path() : fs::path(".");
  for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
       entry.increment(ignored)) {
    const std::string name = entry->path().filename().string();
    // Only digits may follow the prefix: for "job.json", "job.json.tmp4711" goes, while
    // "job.json.tmp" and "job.json.tmp47a" stay.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
      fs::remove(entry->path(), ignored);
  }
}

std::string ResumeMismatch(const TResumeState& saved, const TResumeState& current) {
  if (saved.Workbook != current.Workbook) return "工作簿不同：" + saved.Workbook;
  // A change in either size or time is enough, since an edit can leave the size as it was. LastRow
  // is not compared; it is what the caller wants from the saved state.
  if (saved.Size != current.Size || saved.Modified != current.Modified)
    return "工作簿已被修改：" + saved.Workbook;
  if (saved.Sheet != current.Sheet) return "工作表不同：" + saved.Sheet;
  if (saved.Table != current.Table) return "数据表不同：" + saved.Table;
  return {};
}

std::string TableFileStem(const std::string& table) {
  std::string stem = table;
  // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores. "../x" turns
  // into "_._x": the leading dot and the slash are replaced, the second dot stays.
  for (size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '$' || c == '#' || (c == '.' && i > 0);
    if (!kept) stem[i] = '_';
  }
  return stem.empty() ? std::string("_") : stem;
}

}  // namespace xlimport
