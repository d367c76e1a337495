// Parsed formula tokens. Placeholder until the token model lands.
#pragma once

namespace tabulix {

class TParsedTokenList {
 public:
  virtual ~TParsedTokenList() = default;
};

}  // namespace tabulix
