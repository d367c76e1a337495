#include "ColumnLetters.h"

#include <cmath>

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
  const auto length = static_cast<int32_t>(letters.size());
  if (length < 1) return -1;
  int64_t sum = 0;
  for (int32_t k = length; k >= 1; --k) {
    const char c = letters[static_cast<size_t>(k - 1)];
    if (c < 'A' || c > 'Z') continue;
    const int32_t position = c - 'A' + 1;
    const auto power = static_cast<int64_t>(std::pow(26.0f, static_cast<float>(length - k)));
    sum += position * power;
  }
  return static_cast<int32_t>(sum - 1);
}

}  // namespace xlimport
