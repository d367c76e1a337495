#include "ColumnLetters.h"

#include <limits>

namespace xlimport {

std::string IndexToColumnLetters(int32_t index) {
  std::string letters;
  // Built from the right: each step takes the last letter, then continues with the quotient minus one.
  for (int32_t i = index;;) {
    letters.insert(letters.begin(), static_cast<char>('A' + i % 26));
    const int32_t quotient = i / 26;
    if (quotient == 0) break;
    i = quotient - 1;
  }
  return letters;
}

int32_t ColumnLettersToIndex(std::string_view letters) {
  if (letters.empty()) return -1;
  // Exact integer arithmetic, stopped as soon as the value leaves the result's range, so that no text (of
  // any length) can overflow on the way.
  constexpr int64_t kLargest = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t sum = 0;
  int64_t power = 1;  // 26 to the place of the character
  for (size_t k = letters.size(); k-- > 0;) {
    const char c = letters[k];
    if (c >= 'A' && c <= 'Z') {
      sum += (c - 'A' + 1) * power;
      if (sum > kLargest) return -1;
    }
    if (k == 0) break;
    if (power > kLargest) {
      // Any capital letter further left would leave the range too.
      for (size_t j = 0; j < k; ++j)
        if (letters[j] >= 'A' && letters[j] <= 'Z') return -1;
      break;
    }
    power *= 26;
  }
  return static_cast<int32_t>(sum - 1);
}

int32_t WorksheetColumnIndex(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return -1;
  for (char c : letters)
    if (c < 'A' || c > 'Z') return -1;
  const int32_t index = ColumnLettersToIndex(letters);
  return index < kWorksheetColumns ? index : -1;
}

}  // namespace xlimport
