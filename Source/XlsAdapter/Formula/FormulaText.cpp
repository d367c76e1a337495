#include "FormulaText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "CellList.h"
#include "Exceptions.h"
#include "FormulaRecord.h"
#include "FunctionTable.h"

namespace tabulix {

namespace {

constexpr int kLastRow = 1048575;
constexpr int kLastColumn = 16383;

// Binding strength of what an item's text is, loosest first; operands, functions and parentheses bind
// tightest.
enum TPrecedence : int {
  kComparison = 1,
  kConcat = 2,
  kAdditive = 3,
  kMultiplicative = 4,
  kPower = 5,
  kPercent = 6,
  kPrefix = 7,
  kUnion = 8,
  kIntersection = 9,
  kRangeOp = 10,
  kPrimary = 11,
};

// A written part of the formula: its text is a chain of fragments held by the writer, so that joining two
// parts costs the same however long they are (joining strings made formulas of many terms quadratic).
struct TItem {
  int Head = -1;  // first and last fragment; -1 for no text
  int Tail = -1;
  int Precedence = kPrimary;
  bool IsMissing = false;
};

struct TFragment {
  uint32_t Offset;  // in the writer's character store
  uint32_t Length;
  int32_t Next;
};

struct TOperatorInfo {
  const char* Text;
  int Precedence;
};

TOperatorInfo OperatorInfo(TOperator op) {
  switch (op) {
    case TOperator::Add:
      return {"+", kAdditive};
    case TOperator::Sub:
      return {"-", kAdditive};
    case TOperator::Mul:
      return {"*", kMultiplicative};
    case TOperator::Div:
      return {"/", kMultiplicative};
    case TOperator::Power:
      return {"^", kPower};
    case TOperator::Concat:
      return {"&", kConcat};
    case TOperator::LT:
      return {"<", kComparison};
    case TOperator::LE:
      return {"<=", kComparison};
    case TOperator::EQ:
      return {"=", kComparison};
    case TOperator::GE:
      return {">=", kComparison};
    case TOperator::GT:
      return {">", kComparison};
    case TOperator::NE:
      return {"<>", kComparison};
    case TOperator::ISect:
      return {" ", kIntersection};
    case TOperator::Union:
      return {",", kUnion};
    case TOperator::Range:
      return {":", kRangeOp};
    case TOperator::UPlus:
      return {"+", kPrefix};
    case TOperator::Neg:
      return {"-", kPrefix};
    case TOperator::Percent:
      return {"%", kPercent};
  }
  return {"?", kPrimary};
}

const char* ErrorLiteral(int code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return nullptr;
  }
}

bool IsPlainNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c >= 0x80;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "A1", "XFD1048576" and the like.
bool LooksLikeA1Reference(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && IsAsciiLetter(name[i])) ++i;
  if (i == 0 || i > 3 || i == name.size()) return false;
  size_t digits = i;
  while (digits < name.size() && IsDigit(name[digits])) ++digits;
  return digits == name.size();
}

// "R", "C", "R1", "RC", "R1C1", "R[1]" and the like.
bool LooksLikeR1C1Reference(const std::string& name) {
  size_t i = 0;
  auto part = [&](char letter) {
    if (i < name.size() && (name[i] == letter || name[i] == letter - 'A' + 'a')) {
      ++i;
      while (i < name.size() && IsDigit(name[i])) ++i;
      return true;
    }
    return false;
  };
  const bool r = part('R');
  const bool c = part('C');
  return (r || c) && i == name.size();
}

class TWriter {
 public:
  explicit TWriter(const TFormulaTextContext& context) : context_(context) {}

  std::string Write(const TParsedTokenList& tokens) {
    if (tokens.IsEmpty()) return "=";  // tokens not decoded, or an invalid formula that was skipped
    if (const TExp_Token* exp = tokens.SingleExpToken()) return WriteExp(*exp);
    if (const TTableToken* table = tokens.SingleTableToken()) return WriteTable(*table);
    for (const TTokenPtr& token : tokens.Tokens()) Step(*token);
    if (stack_.size() != 1) Fail();
    return "=" + pendingBefore_ + TextOf(stack_.back());
  }

 private:
  [[noreturn]] void Fail() const {
    throw XlsError(xlserr::kInvalidFormula, context_.Row + 1, context_.Column + 1);
  }

  TItem Pop() {
    if (stack_.empty()) Fail();
    TItem item = std::move(stack_.back());
    stack_.pop_back();
    return item;
  }

  // Spaces kept from an attribute: placed before the next part written.
  std::string TakeSpaces() { return std::exchange(pendingBefore_, std::string()); }
  std::string TakeOpenParenSpaces() { return std::exchange(pendingOpen_, std::string()); }
  std::string TakeCloseParenSpaces() { return std::exchange(pendingClose_, std::string()); }

  void Push(std::string text, int precedence = kPrimary) {
    stack_.push_back(Item(TakeSpaces() + std::move(text), precedence));
  }

  // Fragment chains: each fragment belongs to one item, and an item joined into another is used up.
  TItem Item(std::string text, int precedence = kPrimary) {
    TItem item;
    item.Precedence = precedence;
    Append(item, std::move(text));
    return item;
  }
  void Append(TItem& item, std::string_view text) {
    if (text.empty()) return;
    // A formula's text is far shorter than 4 GB; more would be no formula a spreadsheet can hold.
    if (chars_.size() + text.size() > UINT32_MAX || fragments_.size() >= INT32_MAX) Fail();
    fragments_.push_back({static_cast<uint32_t>(chars_.size()), static_cast<uint32_t>(text.size()), -1});
    chars_ += text;
    const int added = static_cast<int>(fragments_.size() - 1);
    if (item.Tail < 0)
      item.Head = added;
    else
      fragments_[static_cast<size_t>(item.Tail)].Next = added;
    item.Tail = added;
  }
  void Append(TItem& item, const TItem& tail) {
    if (tail.Head < 0) return;
    if (item.Tail < 0)
      item.Head = tail.Head;
    else
      fragments_[static_cast<size_t>(item.Tail)].Next = tail.Head;
    item.Tail = tail.Tail;
  }
  // text, then the item's own.
  TItem Prefixed(std::string text, const TItem& item, int precedence) {
    TItem joined = Item(std::move(text), precedence);
    Append(joined, item);
    return joined;
  }
  TItem Parenthesized(const TItem& item, bool needed) {
    if (!needed) return item;
    TItem joined = Prefixed("(", item, item.Precedence);
    Append(joined, ")");
    return joined;
  }
  std::string TextOf(const TItem& item) const {
    size_t size = 0;
    for (int at = item.Head; at >= 0; at = fragments_[static_cast<size_t>(at)].Next)
      size += fragments_[static_cast<size_t>(at)].Length;
    std::string text;
    text.reserve(size);
    for (int at = item.Head; at >= 0; at = fragments_[static_cast<size_t>(at)].Next) {
      const TFragment& fragment = fragments_[static_cast<size_t>(at)];
      text.append(chars_, fragment.Offset, fragment.Length);
    }
    return text;
  }

  void Step(const TBaseParsedToken& token) {
    switch (token.Kind) {
      case TTokenKind::Operator:
        WriteOperator(static_cast<const TOperatorToken&>(token).Operator);
        break;
      case TTokenKind::Paren: {
        const TItem inner = Pop();
        TItem item = Prefixed(TakeSpaces() + TakeOpenParenSpaces() + "(", inner, kPrimary);
        Append(item, TakeCloseParenSpaces() + ")");
        stack_.push_back(item);
        break;
      }
      case TTokenKind::MissingArg:
        stack_.push_back(Item(TakeSpaces()));
        stack_.back().IsMissing = true;
        break;
      case TTokenKind::Str:
        Push(QuoteString(static_cast<const TStrDataToken&>(token).Value));
        break;
      case TTokenKind::Err:
        Push(ErrorText(static_cast<const TErrDataToken&>(token).Code));
        break;
      case TTokenKind::Bool:
        Push(static_cast<const TBoolDataToken&>(token).Value ? "TRUE" : "FALSE");
        break;
      case TTokenKind::Int:
        Push(std::to_string(static_cast<const TIntDataToken&>(token).Value));
        break;
      case TTokenKind::Num:
        Push(FormulaNumberText(static_cast<const TNumDataToken&>(token).Value));
        break;
      case TTokenKind::Array:
        Push(ArrayText(static_cast<const TArrayDataToken&>(token)));
        break;
      case TTokenKind::Function:
        WriteFunction(static_cast<const TFunctionToken&>(token));
        break;
      case TTokenKind::AttrSum: {
        const TItem argument = Pop();
        std::string before = TakeSpaces() + TakeOpenParenSpaces() + "SUM(";
        TItem item = Prefixed(std::move(before), ArgumentText(argument), kPrimary);
        Append(item, TakeCloseParenSpaces() + ")");
        stack_.push_back(item);
        break;
      }
      case TTokenKind::Name:
        Push(DefinedName(static_cast<const TNameToken&>(token).NameIndex));
        break;
      case TTokenKind::NameX:
        Push(ExternalName(static_cast<const TNameXToken&>(token)));
        break;
      case TTokenKind::Ref:
      case TTokenKind::RefN:
      case TTokenKind::Ref3d:
      case TTokenKind::Ref3dN:
        Push(RefText(static_cast<const TRefToken&>(token)));
        break;
      case TTokenKind::Area:
      case TTokenKind::AreaN:
      case TTokenKind::Area3d:
      case TTokenKind::Area3dN:
        Push(AreaText(static_cast<const TAreaToken&>(token)));
        break;
      case TTokenKind::AttrSpace:
        AddSpaces(static_cast<const TAttrSpaceToken&>(token));
        break;
      case TTokenKind::AttrVolatile:
      case TTokenKind::AttrOptIf:
      case TTokenKind::AttrOptChoose:
      case TTokenKind::AttrGoto:
      case TTokenKind::MemArea:
      case TTokenKind::MemErr:
      case TTokenKind::MemNoMem:
      case TTokenKind::MemFunc:
      case TTokenKind::MemAreaN:
      case TTokenKind::MemNoMemN:
        break;  // calculation hints; the sub-expression follows as tokens
      case TTokenKind::Exp:
      case TTokenKind::Table:
      case TTokenKind::TableObj:
        Fail();  // only meaningful as the whole formula
    }
  }

  void AddSpaces(const TAttrSpaceToken& token) {
    const bool lineBreak = token.SpaceKind == 1 || token.SpaceKind == 3 || token.SpaceKind == 5;
    const std::string text(static_cast<size_t>(token.Count), lineBreak ? '\n' : ' ');
    switch (token.SpaceKind) {
      case 2:
      case 3:
        pendingOpen_ += text;
        break;
      case 4:
      case 5:
        pendingClose_ += text;
        break;
      case 6:
        break;  // before the "=" of the formula: nothing to show after it
      default:
        pendingBefore_ += text;
        break;
    }
  }

  void WriteOperator(TOperator op) {
    const TOperatorInfo info = OperatorInfo(op);
    if (op == TOperator::Percent) {
      const TItem operand = Pop();
      TItem item = Parenthesized(operand, operand.Precedence < kPercent);
      Append(item, TakeSpaces() + "%");
      item.Precedence = kPercent;
      stack_.push_back(item);
      return;
    }
    if (op == TOperator::Neg || op == TOperator::UPlus) {
      const TItem operand = Pop();
      stack_.push_back(
          Prefixed(TakeSpaces() + info.Text, Parenthesized(operand, operand.Precedence < kPrefix), kPrefix));
      return;
    }
    const TItem right = Pop();
    const TItem left = Pop();
    // Left-associative: a right operand of equal binding needs parentheses, a left one does not.
    TItem item = Parenthesized(left, left.Precedence < info.Precedence);
    Append(item, TakeSpaces() + info.Text);
    Append(item, Parenthesized(right, right.Precedence <= info.Precedence));
    item.Precedence = info.Precedence;
    stack_.push_back(item);
  }

  // A union as a function argument needs parentheses, or its comma would separate arguments.
  TItem ArgumentText(const TItem& item) { return Parenthesized(item, item.Precedence == kUnion); }

  void WriteFunction(const TFunctionToken& token) {
    const int count = token.ArgumentCount;
    if (count < 0 || static_cast<size_t>(count) > stack_.size()) Fail();
    std::vector<TItem> arguments(std::make_move_iterator(stack_.end() - count),
                                 std::make_move_iterator(stack_.end()));
    stack_.resize(stack_.size() - static_cast<size_t>(count));
    std::string name;
    size_t first = 0;
    if (token.IsUserDefined()) {
      // A call by name: the first argument is the function's name.
      if (arguments.empty()) Fail();
      // The name is one written token; anything longer (a nested call, say) is no name, and writing it
      // here would cost its whole text again at every level of nesting.
      if (arguments[0].Head != arguments[0].Tail) Fail();
      name = TextOf(arguments[0]);
      if (name.size() > 6 && (name.compare(0, 6, "_xlfn.") == 0 || name.compare(0, 6, "_XLFN.") == 0))
        name.erase(0, 6);
      first = 1;
    } else {
      name = token.Function != nullptr ? token.Function->Name : "";
      if (name.empty()) Fail();
    }
    TItem item = Item(TakeSpaces() + name + TakeOpenParenSpaces() + "(");
    for (size_t i = first; i < arguments.size(); ++i) {
      if (i > first) Append(item, ",");
      Append(item, ArgumentText(arguments[i]));
    }
    Append(item, TakeCloseParenSpaces() + ")");
    stack_.push_back(item);
  }

  static std::string QuoteString(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
      if (c == '"') text += '"';
      text += c;
    }
    return text + '"';
  }

  std::string ErrorText(int code) const {
    const char* text = ErrorLiteral(code);
    if (text == nullptr) Fail();
    return text;
  }

  std::string ArrayText(const TArrayDataToken& token) const {
    std::string text = "{";
    for (int r = 0; r < token.Rows; ++r) {
      if (r > 0) text += ';';
      for (int c = 0; c < token.Columns; ++c) {
        if (c > 0) text += ',';
        const TArrayConstantValue& value = token.Values[static_cast<size_t>(r * token.Columns + c)];
        switch (value.Kind) {
          case TArrayConstantValue::TKind::Empty:
            break;
          case TArrayConstantValue::TKind::Number:
            text += FormulaNumberText(value.Number);
            break;
          case TArrayConstantValue::TKind::String:
            text += QuoteString(value.Text);
            break;
          case TArrayConstantValue::TKind::Boolean:
            text += value.Number != 0 ? "TRUE" : "FALSE";
            break;
          case TArrayConstantValue::TKind::Error:
            text += ErrorText(static_cast<int>(value.Number));
            break;
        }
      }
    }
    return text + "}";
  }

  std::string DefinedName(int index) const {
    const std::string* name = context_.Names != nullptr ? context_.Names->DefinedName(index) : nullptr;
    if (name == nullptr) Fail();
    return *name;
  }

  std::string ExternalName(const TNameXToken& token) const {
    if (context_.Names == nullptr) Fail();
    const std::string* name = context_.Names->ExternName(token.ExternSheet, token.NameIndex);
    if (name == nullptr) Fail();
    TExternSheetText sheet;
    if (context_.Names->ExternSheet(token.ExternSheet, sheet) && !sheet.Workbook.empty()) {
      return QuoteSheetName(sheet.Workbook) + "!" + *name;
    }
    return *name;
  }

  // The sheet part of a 3-D reference, with its "!".
  std::string SheetPrefix(int externSheet) const {
    TExternSheetText sheet;
    if (context_.Names == nullptr || !context_.Names->ExternSheet(externSheet, sheet)) Fail();
    if (sheet.Deleted) return "#REF!";
    std::string names = sheet.FirstSheet;
    bool quote = QuoteSheetName(sheet.FirstSheet) != sheet.FirstSheet;
    if (!sheet.LastSheet.empty() && sheet.LastSheet != sheet.FirstSheet) {
      names += ":" + sheet.LastSheet;
      quote = quote || QuoteSheetName(sheet.LastSheet) != sheet.LastSheet;
    }
    // A workbook given by its index ("[1]", as files store it) or already quoted stands as written; a
    // workbook name that would need quotes as a sheet name quotes the whole prefix.
    if (!sheet.Workbook.empty()) {
      names = "[" + sheet.Workbook + "]" + names;
      const bool index = sheet.Workbook.find_first_not_of("0123456789") == std::string::npos;
      const bool quoted = sheet.Workbook.front() == '\'';
      quote = quote || (!index && !quoted && QuoteSheetName(sheet.Workbook) != sheet.Workbook);
    }
    if (!quote) return names + "!";
    std::string quoted = "'";
    for (char c : names) {
      if (c == '\'') quoted += '\'';
      quoted += c;
    }
    return quoted + "'!";
  }

  static int Wrap(int value, int size) {
    const int wrapped = value % size;
    return wrapped < 0 ? wrapped + size : wrapped;
  }

  // A corner as an absolute position (relative N-token parts counted from the formula's cell).
  TRefCorner Placed(const TRefCorner& corner, bool relativeForm) const {
    if (!relativeForm) return corner;
    TRefCorner placed = corner;
    if (!corner.RowAbsolute) placed.Row = Wrap(context_.Row + corner.Row, context_.RelativeGridRows);
    if (!corner.ColumnAbsolute)
      placed.Column = Wrap(context_.Column + corner.Column, context_.RelativeGridColumns);
    return placed;
  }

  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string&& at -O2.
  static std::string Marked(char mark, bool withMark, const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    if (withMark) out += mark;
    out += text;
    return out;
  }
  static std::string Relative(char letter, int offset) {
    std::string out(1, letter);
    if (offset == 0) return out;
    out += '[';
    out += std::to_string(offset);
    out += ']';
    return out;
  }

  std::string RowPart(const TRefCorner& corner, bool relativeForm) const {
    if (context_.Style == TFormulaReferenceStyle::A1)
      return Marked('$', corner.RowAbsolute, std::to_string(Placed(corner, relativeForm).Row + 1));
    if (corner.RowAbsolute) return Marked('R', true, std::to_string(corner.Row + 1));
    return Relative('R', relativeForm ? corner.Row : corner.Row - context_.Row);
  }

  std::string ColumnPart(const TRefCorner& corner, bool relativeForm) const {
    if (context_.Style == TFormulaReferenceStyle::A1)
      return Marked('$', corner.ColumnAbsolute, ColumnLetters(Placed(corner, relativeForm).Column));
    if (corner.ColumnAbsolute) return Marked('C', true, std::to_string(corner.Column + 1));
    return Relative('C', relativeForm ? corner.Column : corner.Column - context_.Column);
  }

  std::string CellText(const TRefCorner& corner, bool relativeForm) const {
    if (context_.Style == TFormulaReferenceStyle::A1)
      return ColumnPart(corner, relativeForm) + RowPart(corner, relativeForm);
    return RowPart(corner, relativeForm) + ColumnPart(corner, relativeForm);
  }

  std::string RefText(const TRefToken& token) const {
    const std::string prefix = token.Is3d() ? SheetPrefix(token.ExternSheet) : std::string();
    if (token.IsError()) return prefix + "#REF!";
    return prefix + CellText(token.Cell, token.IsRelativeForm());
  }

  std::string AreaText(const TAreaToken& token) const {
    const std::string prefix = token.Is3d() ? SheetPrefix(token.ExternSheet) : std::string();
    if (token.IsError()) return prefix + "#REF!";
    const bool relative = token.IsRelativeForm();
    const TRefCorner& first = token.First;
    const TRefCorner& last = token.Last;
    // Whole rows and columns: positions of the absolute-coordinate tokens, or absolute parts of N-tokens.
    const bool rowsAreAbsolutePositions = !relative || (first.RowAbsolute && last.RowAbsolute);
    const bool columnsAreAbsolutePositions = !relative || (first.ColumnAbsolute && last.ColumnAbsolute);
    const bool allRows = rowsAreAbsolutePositions && first.Row == 0 && last.Row == kLastRow;
    const bool allColumns = columnsAreAbsolutePositions && first.Column == 0 && last.Column == kLastColumn;
    if (allColumns) {  // whole rows, "1:3"
      const std::string a = RowPart(first, relative), b = RowPart(last, relative);
      return prefix + (context_.Style == TFormulaReferenceStyle::R1C1 && a == b ? a : a + ":" + b);
    }
    if (allRows) {  // whole columns, "A:C"
      const std::string a = ColumnPart(first, relative), b = ColumnPart(last, relative);
      return prefix + (context_.Style == TFormulaReferenceStyle::R1C1 && a == b ? a : a + ":" + b);
    }
    return prefix + CellText(first, relative) + ":" + CellText(last, relative);
  }

  // A ptgExp formula: the array formula whose top-left cell it names.
  std::string WriteExp(const TExp_Token& exp) {
    const TArrayRecord* array = nullptr;
    if (context_.Cells != nullptr && context_.Cells->TryGetArrayRecord(exp.Row, exp.Column, array) &&
        array->Tokens) {
      TFormulaTextContext inner = context_;
      inner.Row = array->Range.FirstRow;
      inner.Column = array->Range.FirstColumn;
      return TWriter(inner).Write(*array->Tokens);
    }
    const TTableRecord* table = nullptr;
    if (context_.Cells != nullptr && context_.Cells->TryGetTableRecord(exp.Row, exp.Column, table)) {
      return TableText(*table);
    }
    Fail();
  }

  std::string WriteTable(const TTableToken& token) {
    const TTableRecord* table = nullptr;
    if (context_.Cells == nullptr || !context_.Cells->TryGetTableRecord(token.Row, token.Column, table))
      Fail();
    return TableText(*table);
  }

  std::string TableText(const TTableRecord& table) const {
    auto input = [this](int row, int column) {
      if (row < 0 || column < 0) return std::string();
      TRefCorner corner{row, column, false, false};
      if (context_.Style == TFormulaReferenceStyle::A1) return CellText(corner, false);
      corner.RowAbsolute = corner.ColumnAbsolute = true;
      return CellText(corner, false);
    };
    return "=TABLE(" + input(table.RowInputRow, table.RowInputColumn) + "," +
           input(table.ColumnInputRow, table.ColumnInputColumn) + ")";
  }

  const TFormulaTextContext& context_;
  std::vector<TItem> stack_;
  std::vector<TFragment> fragments_;
  std::string chars_;  // the text of every fragment, one after the other
  std::string pendingBefore_, pendingOpen_, pendingClose_;
};

}  // namespace

std::string TFormulaConvertInternalToText::Convert(const TParsedTokenList& tokens,
                                                   const TFormulaTextContext& context) {
  return TWriter(context).Write(tokens);
}

std::string ColumnLetters(int column) {
  std::string letters;
  int n = column + 1;
  while (n > 0) {
    const int digit = (n - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    n = (n - 1) / 26;
  }
  return letters;
}

std::string QuoteSheetName(const std::string& name) {
  bool plain =
      !name.empty() && !IsDigit(name[0]) && !LooksLikeA1Reference(name) && !LooksLikeR1C1Reference(name);
  for (unsigned char c : name) plain = plain && IsPlainNameChar(c);
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

std::string FormulaNumberText(double value) {
  if (!std::isfinite(value)) return "#NUM!";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  return buffer;  // "0.5", "1E+20", "1.5E-07"
}

}  // namespace tabulix
