// The built-in function table: ids 0 to 368 as the binary format numbers them, and ids 480 to 617 for
// functions added later, which binary workbooks reach by name ("_xlfn." prefix). Built once, read-only
// afterwards.
#pragma once

#include <string>
#include <string_view>

namespace tabulix {

struct TCellFunctionData {
  int Id = 0;
  std::string Name;  // as written in formulas, in capitals
  int MinArgs = 0;
  int MaxArgs = 0;  // 255: any number
  bool Volatile = false;
  bool ReturnsReference = false;
  std::string ArgumentClasses;  // R reference, V value, A array; last letter or (group) repeats; "-" none
};

namespace funcid {
inline constexpr int kIf = 1;
inline constexpr int kSum = 4;
inline constexpr int kChoose = 100;
inline constexpr int kUserDefined = 255;
inline constexpr int kSubtotal = 344;
inline constexpr int kAggregate = 515;
inline constexpr int kTableSize = 624;
inline constexpr int kCommandBit = 0x8000;
}  // namespace funcid

// By id: ids with bit 15 set are looked up (without that bit) in the macro-command table. nullptr when not
// found.
const TCellFunctionData* FindFunctionById(int id);
// By exact name (capitals); the later functions are found by their name without "_xlfn.".
const TCellFunctionData* FindFunctionByName(std::string_view name);
// The process-wide placeholder for an id that is not found: "Unknown" + id, 0..255 arguments, classes "V".
// One per id, made on first use under a lock.
const TCellFunctionData* PlaceholderFunction(int id);
// Function names written with "_xlfn." in files (the later functions).
bool IsFutureFunction(const TCellFunctionData& function);

}  // namespace tabulix
