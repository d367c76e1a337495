#include "TokenCache.h"

namespace tabulix {

TTokenPtr TFunctionCache::FunctionToken(const TCellFunctionData* function, uint8_t tokenByte,
                                        int argumentCount) {
  auto [it, inserted] = functions_.try_emplace({function, tokenByte, argumentCount});
  if (inserted) it->second = std::make_shared<TFunctionToken>(tokenByte, function, argumentCount);
  return it->second;
}

TTokenPtr TFunctionCache::SpaceToken(uint8_t tokenByte, int spaceKind, int count, bool isVolatile) {
  auto [it, inserted] = spaces_.try_emplace({tokenByte, spaceKind, count, isVolatile});
  if (inserted) it->second = std::make_shared<TAttrSpaceToken>(tokenByte, spaceKind, count, isVolatile);
  return it->second;
}

TTokenPtr TFunctionCache::IntToken(uint8_t tokenByte, int value) {
  auto [it, inserted] =
      ints_.try_emplace((static_cast<uint32_t>(tokenByte) << 16) | static_cast<uint32_t>(value & 0xFFFF));
  if (inserted) it->second = std::make_shared<TIntDataToken>(value, tokenByte);
  return it->second;
}

TTokenPtr TFunctionCache::ArrayToken(uint8_t tokenByte, int rows, int columns,
                                     std::vector<TArrayConstantValue> values) {
  const auto key = std::make_tuple(tokenByte, rows, columns, values.size());
  auto range = arrays_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->Values == values) return it->second;
  }
  auto token = std::make_shared<const TArrayDataToken>(tokenByte, rows, columns, std::move(values));
  arrays_.emplace(key, token);
  return token;
}

TParsedTokenListPtr TFunctionCache::FindList(const std::string& key) const {
  auto it = lists_.find(key);
  return it == lists_.end() ? nullptr : it->second;
}

void TFunctionCache::AddList(std::string key, TParsedTokenListPtr list) {
  lists_.emplace(std::move(key), std::move(list));
}

}  // namespace tabulix
