#include "ParsedTokens.h"

#include <array>

#include "FunctionTable.h"

namespace tabulix {

namespace {
struct TSharedTokens {
  std::array<TTokenPtr, 0x15> Operators;
  TTokenPtr Paren = std::make_shared<TSimpleToken>(TTokenKind::Paren, 0x15);
  TTokenPtr MissingArg = std::make_shared<TSimpleToken>(TTokenKind::MissingArg, 0x16);
  TTokenPtr AttrSum = std::make_shared<TSimpleToken>(TTokenKind::AttrSum, 0x19);
  TTokenPtr AttrVolatile = std::make_shared<TSimpleToken>(TTokenKind::AttrVolatile, 0x19);
  TSharedTokens() {
    for (int op = 0x03; op <= 0x14; ++op)
      Operators[op] = std::make_shared<TOperatorToken>(static_cast<TOperator>(op));
  }
};

const TSharedTokens& Shared() {
  static const TSharedTokens tokens;
  return tokens;
}
}  // namespace

TTokenPtr SharedOperatorToken(TOperator op) {
  return Shared().Operators[static_cast<size_t>(op)];
}
TTokenPtr SharedParenToken() {
  return Shared().Paren;
}
TTokenPtr SharedMissingArgToken() {
  return Shared().MissingArg;
}
TTokenPtr SharedAttrSumToken() {
  return Shared().AttrSum;
}
TTokenPtr SharedAttrVolatileToken() {
  return Shared().AttrVolatile;
}

TParsedTokenListPtr EmptyTokenList() {
  static const TParsedTokenListPtr empty = std::make_shared<TParsedTokenList>();
  return empty;
}

bool TFunctionToken::IsUserDefined() const {
  return Function != nullptr && Function->Id == funcid::kUserDefined;
}

bool TRefToken::IsError() const {
  const uint8_t base = BaseNumber();
  return base == 0x2A || base == 0x3C;
}

bool TAreaToken::IsError() const {
  const uint8_t base = BaseNumber();
  return base == 0x2B || base == 0x3D;
}

TParsedTokenList::TParsedTokenList(std::span<const TTokenPtr> tokens)
    : count_(static_cast<int>(tokens.size())) {
  if (tokens.size() <= kInlineTokens) {
    for (size_t i = 0; i < tokens.size(); ++i) inline_[i] = tokens[i];
  } else {
    overflow_.assign(tokens.begin(), tokens.end());
  }
}

const TExp_Token* TParsedTokenList::SingleExpToken() const {
  if (count_ != 1 || inline_[0]->Kind != TTokenKind::Exp) return nullptr;
  return static_cast<const TExp_Token*>(inline_[0].get());
}

const TTableToken* TParsedTokenList::SingleTableToken() const {
  if (count_ != 1) return nullptr;
  const TTokenKind kind = inline_[0]->Kind;
  if (kind != TTokenKind::Table && kind != TTokenKind::TableObj) return nullptr;
  return static_cast<const TTableToken*>(inline_[0].get());
}

bool TParsedTokenList::CallsFunction(int functionId) const {
  for (const TTokenPtr& token : Tokens()) {
    if (token->Kind != TTokenKind::Function) continue;
    const auto& function = static_cast<const TFunctionToken&>(*token);
    if (function.Function != nullptr && function.Function->Id == functionId) return true;
  }
  return false;
}

}  // namespace tabulix
