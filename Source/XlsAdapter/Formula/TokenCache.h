// A workbook's token cache: function, array-constant, space and integer tokens shared by equal formulas, and
// whole token lists shared by cells whose formula bytes are equal. Lives as long as the workbook; used by one
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ParsedTokens.h"

namespace tabulix {

class TFunctionCache {
 public:
  TTokenPtr FunctionToken(const TCellFunctionData* function, uint8_t tokenByte, int argumentCount);
  TTokenPtr SpaceToken(uint8_t tokenByte, int spaceKind, int count, bool isVolatile);
  TTokenPtr IntToken(uint8_t tokenByte, int value);
  TTokenPtr ArrayToken(uint8_t tokenByte, int rows, int columns, std::vector<TArrayConstantValue> values);

  // Lists keyed by the formula's bytes (rgce plus extra data) and the decoding flags.
  TParsedTokenListPtr FindList(const std::string& key) const;
  void AddList(std::string key, TParsedTokenListPtr list);

  size_t TokenCount() const { return functions_.size() + spaces_.size() + arrays_.size() + ints_.size(); }

 private:
  std::map<std::tuple<const TCellFunctionData*, uint8_t, int>, TTokenPtr> functions_;
  std::map<std::tuple<uint8_t, int, int, bool>, TTokenPtr> spaces_;
  std::multimap<std::tuple<uint8_t, int, int, size_t>, std::shared_ptr<const TArrayDataToken>> arrays_;
  std::unordered_map<std::string, TParsedTokenListPtr> lists_;
  std::unordered_map<uint32_t, TTokenPtr> ints_;
};

}  // namespace tabulix
