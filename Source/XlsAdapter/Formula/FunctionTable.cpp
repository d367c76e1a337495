#include "FunctionTable.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tabulix {

namespace {

struct TFunctionRow {
  int Id;
  const char* Name;
  int MinArgs, MaxArgs;
  bool Volatile, ReturnsReference;
  const char* ArgumentClasses;
};

constexpr TFunctionRow kFunctionRows[] = {
#include "FunctionTableData.inc"
};

// Command equivalents (ids with bit 15 set): only what formulas in worksheets are seen to carry.
constexpr TFunctionRow kCommandRows[] = {
    {0, "BEEP", 0, 1, false, false, "V"},
    {1, "OPEN", 0, 255, false, false, "V"},
    {5, "CLOSE", 0, 2, false, false, "V"},
    {32, "CALCULATE.NOW", 0, 0, false, false, "-"},
};

constexpr int kFirstLaterFunction = 480;

struct TFunctionTable {
  std::array<std::unique_ptr<TCellFunctionData>, funcid::kTableSize> ById;
  std::unordered_map<std::string_view, const TCellFunctionData*> ByName;
  std::map<int, std::unique_ptr<TCellFunctionData>> Commands;

  static std::unique_ptr<TCellFunctionData> Make(const TFunctionRow& row) {
    return std::make_unique<TCellFunctionData>(TCellFunctionData{
        row.Id, row.Name, row.MinArgs, row.MaxArgs, row.Volatile, row.ReturnsReference, row.ArgumentClasses});
  }

  TFunctionTable() {
    for (const TFunctionRow& row : kFunctionRows) {
      ById[static_cast<size_t>(row.Id)] = Make(row);
      ByName.emplace(ById[static_cast<size_t>(row.Id)]->Name, ById[static_cast<size_t>(row.Id)].get());
    }
    for (const TFunctionRow& row : kCommandRows) Commands[row.Id] = Make(row);
  }
};

const TFunctionTable& Table() {
  static const TFunctionTable table;
  return table;
}

}  // namespace

const TCellFunctionData* FindFunctionById(int id) {
  if (id >= 0 && (id & funcid::kCommandBit) != 0) {
    const auto& commands = Table().Commands;
    auto it = commands.find(id & ~funcid::kCommandBit);
    return it == commands.end() ? nullptr : it->second.get();
  }
  if (id < 0 || id >= funcid::kTableSize) return nullptr;
  return Table().ById[static_cast<size_t>(id)].get();
}

const TCellFunctionData* FindFunctionByName(std::string_view name) {
  const auto& byName = Table().ByName;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

const TCellFunctionData* PlaceholderFunction(int id) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<TCellFunctionData>> placeholders;
  std::lock_guard guard(lock);
  auto& slot = placeholders[id];
  if (!slot) {
    slot = std::make_unique<TCellFunctionData>(
        TCellFunctionData{id, "Unknown" + std::to_string(id), 0, 255, false, false, "V"});
  }
  return slot.get();
}

bool IsFutureFunction(const TCellFunctionData& function) {
  return function.Id >= kFirstLaterFunction;
}

}  // namespace tabulix
