// Parsed formula tokens: the internal form of a formula, in reverse Polish order, shared by the binary
// decoder, the formula text parser and the text renderer.
//
// Ownership: a token list owns references to its tokens (std::shared_ptr). Operators, parentheses, the
// missing argument and the SUM and volatile attributes are process-wide single instances; function,
// array-constant and space tokens come from a workbook's TFunctionCache and are shared by equal formulas. A
// token is never changed once it is in a list, so lists may share tokens freely.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tabulix {

struct TCellFunctionData;

// What a token is. Token bytes keep their class bits; the kind says which internal token the byte became.
enum class TTokenKind : uint8_t {
  Exp,         // ptgExp: points at the top-left cell of a shared or array formula
  Table,       // ptgTbl: points at the top-left cell of a data table
  TableObj,    // ptgTbl decoded with the object flag
  Operator,    // binary and unary operators, see TOperator
  Paren,       // explicit parentheses around the operand on top
  MissingArg,  // an omitted function argument
  Str,
  Err,
  Bool,
  Int,
  Num,
  Array,     // array constant {1,2;3,4}
  Function,  // ptgFunc / ptgFuncVar (and function 255, a call by name)
  Name,      // defined name
  NameX,     // external or add-in name
  Ref,       // single cell, absolute coordinates with relative/absolute flags
  Area,
  RefN,  // relative offsets (shared formulas, names)
  AreaN,
  Ref3d,
  Area3d,
  Ref3dN,
  Area3dN,
  MemArea,  // memory tokens: a sub-expression follows as ordinary tokens
  MemErr,
  MemNoMem,
  MemFunc,
  MemAreaN,
  MemNoMemN,
  AttrSum,    // SUM of one argument
  AttrSpace,  // spaces or line breaks for display
  AttrVolatile,
  AttrOptIf,  // jump attributes: only used by a calculation engine
  AttrOptChoose,
  AttrGoto,
};

enum class TOperator : uint8_t {
  Add = 0x03,
  Sub = 0x04,
  Mul = 0x05,
  Div = 0x06,
  Power = 0x07,
  Concat = 0x08,
  LT = 0x09,
  LE = 0x0A,
  EQ = 0x0B,
  GE = 0x0C,
  GT = 0x0D,
  NE = 0x0E,
  ISect = 0x0F,
  Union = 0x10,
  Range = 0x11,
  UPlus = 0x12,
  Neg = 0x13,
  Percent = 0x14,
};

inline bool IsUnaryOperator(TOperator op) {
  return op == TOperator::UPlus || op == TOperator::Neg || op == TOperator::Percent;
}

// Base number of a token byte: the class bits (0x20 reference, 0x40 value, 0x60 array) removed.
inline uint8_t TokenBaseNumber(uint8_t tokenByte) {
  return (tokenByte & 0x40) != 0 ? static_cast<uint8_t>((tokenByte & 0x1F) | 0x20)
                                 : static_cast<uint8_t>(tokenByte & 0x3F);
}

class TBaseParsedToken {
 public:
  TBaseParsedToken(TTokenKind kind, uint8_t tokenByte) : Kind(kind), TokenByte(tokenByte) {}
  virtual ~TBaseParsedToken() = default;
  TBaseParsedToken(const TBaseParsedToken&) = delete;
  TBaseParsedToken& operator=(const TBaseParsedToken&) = delete;

  const TTokenKind Kind;
  const uint8_t TokenByte;  // full token byte, class bits included
  uint8_t BaseNumber() const { return TokenBaseNumber(TokenByte); }
};

using TTokenPtr = std::shared_ptr<const TBaseParsedToken>;

// ptgExp and ptgTbl: the cell that holds the real formula or table.
class TExp_Token final : public TBaseParsedToken {
 public:
  TExp_Token(uint8_t tokenByte, int row, int column)
      : TBaseParsedToken(TTokenKind::Exp, tokenByte), Row(row), Column(column) {}
  const int Row, Column;
};

class TTableToken final : public TBaseParsedToken {
 public:
  TTableToken(uint8_t tokenByte, int row, int column, bool objectForm)
      : TBaseParsedToken(objectForm ? TTokenKind::TableObj : TTokenKind::Table, tokenByte),
        Row(row),
        Column(column) {}
  const int Row, Column;
};

// Operators (binary, unary, range, union, intersection), parentheses, missing argument, SUM and volatile
// attributes: one shared instance each, see SharedOperatorToken and friends.
class TOperatorToken final : public TBaseParsedToken {
 public:
  explicit TOperatorToken(TOperator op)
      : TBaseParsedToken(TTokenKind::Operator, static_cast<uint8_t>(op)), Operator(op) {}
  const TOperator Operator;
};

class TSimpleToken final : public TBaseParsedToken {
 public:
  using TBaseParsedToken::TBaseParsedToken;
};

TTokenPtr SharedOperatorToken(TOperator op);
TTokenPtr SharedParenToken();
TTokenPtr SharedMissingArgToken();
TTokenPtr SharedAttrSumToken();
TTokenPtr SharedAttrVolatileToken();

class TStrDataToken final : public TBaseParsedToken {
 public:
  explicit TStrDataToken(std::string value, uint8_t tokenByte = 0x17)
      : TBaseParsedToken(TTokenKind::Str, tokenByte), Value(std::move(value)) {}
  const std::string Value;  // UTF-8
};

class TErrDataToken final : public TBaseParsedToken {
 public:
  explicit TErrDataToken(int code, uint8_t tokenByte = 0x1C)
      : TBaseParsedToken(TTokenKind::Err, tokenByte), Code(code) {}
  const int Code;
};

class TBoolDataToken final : public TBaseParsedToken {
 public:
  explicit TBoolDataToken(bool value, uint8_t tokenByte = 0x1D)
      : TBaseParsedToken(TTokenKind::Bool, tokenByte), Value(value) {}
  const bool Value;
};

class TIntDataToken final : public TBaseParsedToken {
 public:
  explicit TIntDataToken(int value, uint8_t tokenByte = 0x1E)
      : TBaseParsedToken(TTokenKind::Int, tokenByte), Value(value) {}
  const int Value;  // 0..65535
};

class TNumDataToken final : public TBaseParsedToken {
 public:
  explicit TNumDataToken(double value, uint8_t tokenByte = 0x1F)
      : TBaseParsedToken(TTokenKind::Num, tokenByte), Value(value) {}
  const double Value;
};

// One value of an array constant.
struct TArrayConstantValue {
  enum class TKind : uint8_t { Empty, Number, String, Boolean, Error } Kind = TKind::Empty;
  double Number = 0;  // Number; Boolean (0/1); Error (the code)
  std::string Text;   // String
  bool operator==(const TArrayConstantValue&) const = default;
};

class TArrayDataToken final : public TBaseParsedToken {
 public:
  TArrayDataToken(uint8_t tokenByte, int rows, int columns, std::vector<TArrayConstantValue> values)
      : TBaseParsedToken(TTokenKind::Array, tokenByte),
        Rows(rows),
        Columns(columns),
        Values(std::move(values)) {}
  const int Rows, Columns;
  const std::vector<TArrayConstantValue> Values;  // row by row
};

// A function call. Function 255 is a call by name (user-defined or add-in): its first argument is the name.
// One token class serves every function; Function points into the built-in table or at a placeholder, both
// of which live as long as the process.
class TFunctionToken final : public TBaseParsedToken {
 public:
  TFunctionToken(uint8_t tokenByte, const TCellFunctionData* function, int argumentCount)
      : TBaseParsedToken(TTokenKind::Function, tokenByte), Function(function), ArgumentCount(argumentCount) {}
  const TCellFunctionData* const Function;
  const int ArgumentCount;
  bool IsUserDefined() const;  // function 255
};

// ptgName: NameIndex is 1-based, as stored.
class TNameToken final : public TBaseParsedToken {
 public:
  TNameToken(uint8_t tokenByte, int nameIndex)
      : TBaseParsedToken(TTokenKind::Name, tokenByte), NameIndex(nameIndex) {}
  const int NameIndex;
};

// ptgNameX: external sheet index (0-based into the external sheet list) and 1-based name index.
class TNameXToken final : public TBaseParsedToken {
 public:
  TNameXToken(uint8_t tokenByte, int externSheet, int nameIndex)
      : TBaseParsedToken(TTokenKind::NameX, tokenByte), ExternSheet(externSheet), NameIndex(nameIndex) {}
  const int ExternSheet;
  const int NameIndex;
};

// One corner of a reference. For absolute-coordinate tokens (Ref, Area, Ref3d, Area3d) Row and Column are
// positions, and RowAbsolute/ColumnAbsolute only say how the reference is written ($). For the relative
// N-tokens a relative part holds a signed offset from the cell that evaluates the formula.
struct TRefCorner {
  int Row = 0;
  int Column = 0;
  bool RowAbsolute = true;
  bool ColumnAbsolute = true;
  bool operator==(const TRefCorner&) const = default;
};

// Ref, RefN, Ref3d, Ref3dN. ExternSheet is -1 for tokens without a sheet part (or 0xFFFF as stored).
// A token byte whose base is ptgRefErr/ptgRefErr3d is a reference that no longer exists.
class TRefToken : public TBaseParsedToken {
 public:
  TRefToken(TTokenKind kind, uint8_t tokenByte, TRefCorner cell, int externSheet = -1)
      : TBaseParsedToken(kind, tokenByte), Cell(cell), ExternSheet(externSheet) {}
  const TRefCorner Cell;
  const int ExternSheet;
  bool IsRelativeForm() const { return Kind == TTokenKind::RefN || Kind == TTokenKind::Ref3dN; }
  bool Is3d() const { return Kind == TTokenKind::Ref3d || Kind == TTokenKind::Ref3dN; }
  bool IsError() const;  // ptgRefErr, ptgRefErr3d
};

// Area, AreaN, Area3d, Area3dN.
class TAreaToken : public TBaseParsedToken {
 public:
  TAreaToken(TTokenKind kind, uint8_t tokenByte, TRefCorner first, TRefCorner last, int externSheet = -1)
      : TBaseParsedToken(kind, tokenByte), First(first), Last(last), ExternSheet(externSheet) {}
  const TRefCorner First, Last;
  const int ExternSheet;
  bool IsRelativeForm() const { return Kind == TTokenKind::AreaN || Kind == TTokenKind::Area3dN; }
  bool Is3d() const { return Kind == TTokenKind::Area3d || Kind == TTokenKind::Area3dN; }
  bool IsError() const;  // ptgAreaErr, ptgAreaErr3d
};

// Memory tokens. SubExpressionEnd is the index of the first token after their sub-expression.
struct TMemRectangle {
  int FirstRow = 0, LastRow = 0, FirstColumn = 0, LastColumn = 0;
  bool operator==(const TMemRectangle&) const = default;
};

class TMemToken final : public TBaseParsedToken {
 public:
  TMemToken(TTokenKind kind, uint8_t tokenByte, int subExpressionEnd, int errorCode = 0,
            std::vector<TMemRectangle> rectangles = {})
      : TBaseParsedToken(kind, tokenByte),
        SubExpressionEnd(subExpressionEnd),
        ErrorCode(errorCode),
        Rectangles(std::move(rectangles)) {}
  const int SubExpressionEnd;
  const int ErrorCode;                          // MemErr
  const std::vector<TMemRectangle> Rectangles;  // MemArea
};

// Spaces or line breaks written before the next part of the formula.
enum class TAttrSpaceKind : uint8_t {
  SpaceBefore = 0,
  LineBreakBefore = 1,
  SpaceBeforeOpenParen = 2,
  LineBreakBeforeOpenParen = 3,
  SpaceBeforeCloseParen = 4,
  LineBreakBeforeCloseParen = 5,
  SpaceBeforeFormula = 6,
};

class TAttrSpaceToken final : public TBaseParsedToken {
 public:
  TAttrSpaceToken(uint8_t tokenByte, int spaceKind, int count, bool isVolatile)
      : TBaseParsedToken(TTokenKind::AttrSpace, tokenByte),
        SpaceKind(spaceKind),
        Count(count),
        Volatile(isVolatile) {}
  const int SpaceKind;  // TAttrSpaceKind as stored (other values are kept but shown as spaces)
  const int Count;
  const bool Volatile;
};

// Jump attributes: targets are token indexes in the same list (the end of the list = token count).
class TAttrJumpToken final : public TBaseParsedToken {
 public:
  TAttrJumpToken(TTokenKind kind, uint8_t tokenByte, std::vector<int> targets)
      : TBaseParsedToken(kind, tokenByte), Targets(std::move(targets)) {}
  const std::vector<int> Targets;  // one for if and goto; n + 1 for choose
};

// A finished formula. Lists are immutable once built and are shared between cells with equal formulas. Short
// formulas keep their tokens inside the list object, so that a list costs one allocation.
class TParsedTokenList {
 public:
  TParsedTokenList() = default;
  explicit TParsedTokenList(std::span<const TTokenPtr> tokens);
  explicit TParsedTokenList(const std::vector<TTokenPtr>& tokens)
      : TParsedTokenList(std::span<const TTokenPtr>(tokens.data(), tokens.size())) {}
  TParsedTokenList(const TParsedTokenList&) = delete;
  TParsedTokenList& operator=(const TParsedTokenList&) = delete;

  int Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  const TBaseParsedToken& operator[](int index) const { return *Data()[index]; }
  const TTokenPtr& TokenPtr(int index) const { return Data()[index]; }
  std::span<const TTokenPtr> Tokens() const { return {Data(), static_cast<size_t>(count_)}; }

  // The single ptgExp token, or nullptr when the list is anything else.
  const TExp_Token* SingleExpToken() const;
  // The single ptgTbl token, or nullptr.
  const TTableToken* SingleTableToken() const;
  // Calls of SUBTOTAL (344) and AGGREGATE (515).
  bool CallsFunction(int functionId) const;

 private:
  static constexpr int kInlineTokens = 6;
  const TTokenPtr* Data() const { return count_ <= kInlineTokens ? inline_ : overflow_.data(); }

  TTokenPtr inline_[kInlineTokens];
  std::vector<TTokenPtr> overflow_;
  int count_ = 0;
};

using TParsedTokenListPtr = std::shared_ptr<const TParsedTokenList>;

// Collects tokens while a formula is decoded or parsed. Finish leaves the builder empty and ready for the
// next formula, keeping its storage.
class TParsedTokenListBuilder {
 public:
  int Count() const { return static_cast<int>(tokens_.size()); }
  void Add(TTokenPtr token) { tokens_.push_back(std::move(token)); }
  const TTokenPtr& At(int index) const { return tokens_[static_cast<size_t>(index)]; }
  void Set(int index, TTokenPtr token) { tokens_[static_cast<size_t>(index)] = std::move(token); }
  void RemoveAt(int index) { tokens_.erase(tokens_.begin() + index); }
  void Reserve(size_t count) { tokens_.reserve(count); }
  void Clear() { tokens_.clear(); }
  std::shared_ptr<TParsedTokenList> Finish() {
    auto list = std::make_shared<TParsedTokenList>(tokens_);
    tokens_.clear();
    return list;
  }

 private:
  std::vector<TTokenPtr> tokens_;
};

// The one empty list, for invalid formulas that are skipped.
TParsedTokenListPtr EmptyTokenList();

}  // namespace tabulix
