#include "Biff8FormulaDecoder.h"
#include "Utf8.h"

#include <cstring>
#include <stdexcept>

#include "Exceptions.h"
#include "FormulaRecord.h"
#include "FunctionTable.h"

namespace tabulix {

bool KeepBinaryFormatLimits = false;

namespace {

constexpr int kLargeGridLastRow = 1048575;
constexpr int kLargeGridLastColumn = 16383;

[[noreturn]] void RangeCheckError() {
  throw std::out_of_range("Range check error");
}

// Bounds-checked little-endian reads over one record's data.
class TRecordBytes {
 public:
  explicit TRecordBytes(std::span<const unsigned char> data) : data_(data) {}
  size_t Size() const { return data_.size(); }
  void Need(size_t pos, size_t count) const {
    if (pos > data_.size() || count > data_.size() - pos) RangeCheckError();
  }
  uint8_t U8(size_t pos) const {
    Need(pos, 1);
    return data_[pos];
  }
  uint16_t U16(size_t pos) const {
    Need(pos, 2);
    return static_cast<uint16_t>(data_[pos] | (data_[pos + 1] << 8));
  }
  double F64(size_t pos) const {
    Need(pos, 8);
    double value;
    std::memcpy(&value, data_.data() + pos, 8);
    return value;
  }
  const unsigned char* At(size_t pos) const { return data_.data() + pos; }

 private:
  std::span<const unsigned char> data_;
};

// A BIFF8 string inside the record: character count (1 or 2 bytes), option byte, optional run count and
// phonetic size, the characters (compressed Latin-1 or UTF-16LE), then runs and phonetic data, which are
// skipped.
std::string ReadStringInRecord(const TRecordBytes& bytes, size_t& pos, int countSize) {
  const size_t count = countSize == 1 ? bytes.U8(pos) : bytes.U16(pos);
  pos += static_cast<size_t>(countSize);
  const uint8_t options = bytes.U8(pos++);
  size_t runs = 0, phoneticSize = 0;
  if ((options & 0x08) != 0) {
    runs = bytes.U16(pos);
    pos += 2;
  }
  if ((options & 0x04) != 0) {
    bytes.Need(pos, 4);
    phoneticSize = bytes.U16(pos) | (static_cast<size_t>(bytes.U16(pos + 2)) << 16);
    pos += 4;
  }
  std::string text;
  if ((options & 0x01) == 0) {
    bytes.Need(pos, count);
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) AppendUtf8(text, bytes.At(pos)[i]);
    pos += count;
  } else {
    bytes.Need(pos, count * 2);
    text.reserve(count);
    const unsigned char* p = bytes.At(pos);
    for (size_t i = 0; i < count; ++i) {
      uint32_t unit = p[2 * i] | (p[2 * i + 1] << 8);
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
        const uint32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      } else if (unit >= 0xD800 && unit < 0xE000) {
        unit = 0xFFFD;  // unpaired surrogate
      }
      AppendUtf8(text, unit);
    }
    pos += count * 2;
  }
  bytes.Need(pos, runs * 4);
  pos += runs * 4;
  bytes.Need(pos, phoneticSize);
  pos += phoneticSize;
  return text;
}

int WidenRow(int row) {
  return row == 0xFFFF && !KeepBinaryFormatLimits ? kLargeGridLastRow : row;
}
int WidenColumn(int column) {
  return column == 0xFF && !KeepBinaryFormatLimits ? kLargeGridLastColumn : column;
}

// A corner of an absolute-coordinate reference.
TRefCorner AbsoluteCorner(uint16_t row, uint16_t columnField) {
  TRefCorner corner;
  corner.Row = WidenRow(row);
  corner.Column = WidenColumn(columnField & 0xFF);
  corner.ColumnAbsolute = (columnField & 0x4000) == 0;
  corner.RowAbsolute = (columnField & 0x8000) == 0;
  return corner;
}

// A corner of a relative N-token: relative parts are signed offsets.
TRefCorner RelativeCorner(uint16_t row, uint16_t columnField) {
  TRefCorner corner = AbsoluteCorner(row, columnField);
  if (!corner.RowAbsolute) corner.Row = static_cast<int16_t>(row);
  if (!corner.ColumnAbsolute) corner.Column = static_cast<int8_t>(columnField & 0xFF);
  return corner;
}

bool StartsWithXlfn(const std::string& name) {
  static constexpr char kPrefix[] = "_xlfn.";
  if (name.size() < sizeof kPrefix - 1) return false;
  for (size_t i = 0; i < sizeof kPrefix - 1; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Stack effect of a token: values it takes and values it leaves. Attributes without a value and memory tokens
// (whose sub-expression follows as ordinary tokens) leave the stack as it is.
void StackEffect(const TBaseParsedToken& token, int& takes, int& leaves) {
  takes = 0;
  leaves = 1;
  switch (token.Kind) {
    case TTokenKind::Operator:
      takes = IsUnaryOperator(static_cast<const TOperatorToken&>(token).Operator) ? 1 : 2;
      break;
    case TTokenKind::Paren:
    case TTokenKind::AttrSum:
      takes = 1;
      break;
    case TTokenKind::Function:
      takes = static_cast<const TFunctionToken&>(token).ArgumentCount;
      break;
    case TTokenKind::AttrSpace:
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
      leaves = 0;
      break;
    default:
      break;
  }
}

// A jump or memory token waiting for its byte targets to become token indexes.
struct TPendingTarget {
  int TokenIndex = 0;
  TTokenKind Kind = TTokenKind::AttrGoto;
  uint8_t TokenByte = 0;
  std::vector<size_t> Targets;  // byte positions relative to the rgce start
  int ErrorCode = 0;
  std::vector<TMemRectangle> Rectangles;
};

struct TInvalidFormula {};  // an unsupported token: handled by ConvertTokens

class TDecoder {
 public:
  TDecoder(const TFormulaDecodeContext& context, const TRecordBytes& bytes, size_t rgceStart, size_t cce,
           bool shared, bool objectForm)
      : context_(context),
        bytes_(bytes),
        start_(rgceStart),
        end_(rgceStart + cce),
        shared_(shared),
        object_(objectForm),
        extra_(rgceStart + cce),
        offsets_(OffsetBuffer()),
        pending_(PendingBuffer()),
        builder_(BuilderBuffer()) {
    // The buffers are reused by every decode on this thread: a formula costs no allocation for them.
    offsets_.assign(cce + 1, -1);
    pending_.clear();
    builder_.Clear();
  }

  TDecodedFormula Run() {
    size_t pos = start_;
    while (pos < end_) {
      offsets_[pos - start_] = builder_.Count();
      pos = DecodeToken(pos);
    }
    if (pos != end_) RangeCheckError();  // the last token ran past the rgce
    offsets_[end_ - start_] = builder_.Count();
    for (TPendingTarget& pending : pending_) Resolve(pending);
    TDecodedFormula result;
    result.ContainsSubtotal = containsSubtotal_;
    result.ContainsAggregate = containsAggregate_;
    result.Tokens = builder_.Finish();
    return result;
  }

 private:
  TTokenPtr FunctionToken(const TCellFunctionData* function, uint8_t tokenByte, int argumentCount) {
    if (context_.Cache != nullptr) return context_.Cache->FunctionToken(function, tokenByte, argumentCount);
    return std::make_shared<TFunctionToken>(tokenByte, function, argumentCount);
  }

  void AddPending(TPendingTarget pending) {
    pending.TokenIndex = builder_.Count();
    builder_.Add(nullptr);  // replaced once the targets are known
    pending_.push_back(std::move(pending));
  }

  size_t DecodeToken(size_t pos) {
    const uint8_t tokenByte = bytes_.U8(pos);
    const uint8_t base = TokenBaseNumber(tokenByte);
    switch (base) {
      case 0x01:  // ptgExp
        builder_.Add(std::make_shared<TExp_Token>(tokenByte, bytes_.U16(pos + 1), bytes_.U16(pos + 3)));
        return pos + 5;
      case 0x02:  // ptgTbl
        builder_.Add(
            std::make_shared<TTableToken>(tokenByte, bytes_.U16(pos + 1), bytes_.U16(pos + 3), object_));
        return pos + 5;
      case 0x03:
      case 0x04:
      case 0x05:
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x09:
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x0D:
      case 0x0E:
      case 0x0F:
      case 0x10:
      case 0x11:
      case 0x12:
      case 0x13:
      case 0x14:
        builder_.Add(SharedOperatorToken(static_cast<TOperator>(base)));
        return pos + 1;
      case 0x15:
        builder_.Add(SharedParenToken());
        return pos + 1;
      case 0x16:
        builder_.Add(SharedMissingArgToken());
        return pos + 1;
      case 0x17: {  // ptgStr
        size_t p = pos + 1;
        std::string text = ReadStringInRecord(bytes_, p, 1);
        builder_.Add(std::make_shared<TStrDataToken>(std::move(text), tokenByte));
        return p;
      }
      case 0x19:
        return DecodeAttribute(pos, tokenByte);
      case 0x1C:
        builder_.Add(std::make_shared<TErrDataToken>(bytes_.U8(pos + 1), tokenByte));
        return pos + 2;
      case 0x1D:
        builder_.Add(std::make_shared<TBoolDataToken>(bytes_.U8(pos + 1) == 1, tokenByte));
        return pos + 2;
      case 0x1E:
        builder_.Add(context_.Cache != nullptr
                         ? context_.Cache->IntToken(tokenByte, bytes_.U16(pos + 1))
                         : std::make_shared<TIntDataToken>(bytes_.U16(pos + 1), tokenByte));
        return pos + 3;
      case 0x1F:
        builder_.Add(std::make_shared<TNumDataToken>(bytes_.F64(pos + 1), tokenByte));
        return pos + 9;
      case 0x20:  // ptgArray
        bytes_.Need(pos + 1, 7);
        builder_.Add(ReadArrayConstant(tokenByte));
        return pos + 8;
      case 0x21: {  // ptgFunc
        const int id = bytes_.U16(pos + 1);
        const TCellFunctionData* function = FindFunctionById(id);
        if (function == nullptr) throw TInvalidFormula{};
        if (function->MinArgs != function->MaxArgs) {
          throw std::logic_error(
              "On a fixed formula the min count of arguments should be the same as the max");
        }
        AddFunction(tokenByte, function, function->MinArgs);
        return pos + 3;
      }
      case 0x22: {  // ptgFuncVar
        const int argumentCount = bytes_.U8(pos + 1) & 0x7F;
        const int id = bytes_.U16(pos + 2);
        const TCellFunctionData* function = FindFunctionById(id);
        if (function == nullptr) function = PlaceholderFunction(id);
        AddFunction(tokenByte, function, argumentCount);
        return pos + 4;
      }
      case 0x23:  // ptgName
        bytes_.Need(pos + 1, 4);
        builder_.Add(std::make_shared<TNameToken>(tokenByte, bytes_.U16(pos + 1)));
        return pos + 5;
      case 0x24:
      case 0x2A:  // ptgRef, ptgRefErr
        builder_.Add(std::make_shared<TRefToken>(TTokenKind::Ref, tokenByte,
                                                 AbsoluteCorner(bytes_.U16(pos + 1), bytes_.U16(pos + 3))));
        return pos + 5;
      case 0x25:
      case 0x2B:  // ptgArea, ptgAreaErr
        builder_.Add(std::make_shared<TAreaToken>(TTokenKind::Area, tokenByte,
                                                  AbsoluteCorner(bytes_.U16(pos + 1), bytes_.U16(pos + 5)),
                                                  AbsoluteCorner(bytes_.U16(pos + 3), bytes_.U16(pos + 7))));
        return pos + 9;
      case 0x26: {  // ptgMemArea
        TPendingTarget pending{0, TTokenKind::MemArea, tokenByte, {pos + 7 + bytes_.U16(pos + 5) - start_}, 0,
                               {}};
        const size_t count = bytes_.U16(extra_);
        bytes_.Need(extra_ + 2, count * 8);
        pending.Rectangles.reserve(count);
        for (size_t i = 0; i < count; ++i) {
          const size_t p = extra_ + 2 + i * 8;
          pending.Rectangles.push_back(
              {bytes_.U16(p), bytes_.U16(p + 2), bytes_.U16(p + 4), bytes_.U16(p + 6)});
        }
        extra_ += 2 + count * 8;
        AddPending(std::move(pending));
        return pos + 7;
      }
      case 0x27:  // ptgMemErr
        AddPending({0,
                    TTokenKind::MemErr,
                    tokenByte,
                    {pos + 7 + bytes_.U16(pos + 5) - start_},
                    bytes_.U8(pos + 1),
                    {}});
        return pos + 7;
      case 0x28:  // ptgMemNoMem
        AddPending({0, TTokenKind::MemNoMem, tokenByte, {pos + 7 + bytes_.U16(pos + 5) - start_}, 0, {}});
        return pos + 7;
      case 0x29:
      case 0x2E:
      case 0x2F: {  // ptgMemFunc, ptgMemAreaN, ptgMemNoMemN
        const TTokenKind kind = base == 0x29   ? TTokenKind::MemFunc
                                : base == 0x2E ? TTokenKind::MemAreaN
                                               : TTokenKind::MemNoMemN;
        AddPending({0, kind, tokenByte, {pos + 3 + bytes_.U16(pos + 1) - start_}, 0, {}});
        return pos + 3;
      }
      case 0x2C:  // ptgRefN
        builder_.Add(std::make_shared<TRefToken>(TTokenKind::RefN, tokenByte,
                                                 RelativeCorner(bytes_.U16(pos + 1), bytes_.U16(pos + 3))));
        return pos + 5;
      case 0x2D:  // ptgAreaN
        builder_.Add(std::make_shared<TAreaToken>(TTokenKind::AreaN, tokenByte,
                                                  RelativeCorner(bytes_.U16(pos + 1), bytes_.U16(pos + 5)),
                                                  RelativeCorner(bytes_.U16(pos + 3), bytes_.U16(pos + 7))));
        return pos + 9;
      case 0x39:  // ptgNameX
        bytes_.Need(pos + 1, 6);
        builder_.Add(std::make_shared<TNameXToken>(tokenByte, bytes_.U16(pos + 1), bytes_.U16(pos + 3)));
        return pos + 7;
      case 0x3A:
      case 0x3C: {  // ptgRef3d, ptgRefErr3d
        const int sheet = ExternSheetIndex(bytes_.U16(pos + 1));
        const uint16_t row = bytes_.U16(pos + 3), column = bytes_.U16(pos + 5);
        builder_.Add(shared_ ? std::make_shared<TRefToken>(TTokenKind::Ref3dN, tokenByte,
                                                           RelativeCorner(row, column), sheet)
                             : std::make_shared<TRefToken>(TTokenKind::Ref3d, tokenByte,
                                                           AbsoluteCorner(row, column), sheet));
        return pos + 7;
      }
      case 0x3B:
      case 0x3D: {  // ptgArea3d, ptgAreaErr3d
        const int sheet = ExternSheetIndex(bytes_.U16(pos + 1));
        const uint16_t r1 = bytes_.U16(pos + 3), r2 = bytes_.U16(pos + 5);
        const uint16_t c1 = bytes_.U16(pos + 7), c2 = bytes_.U16(pos + 9);
        builder_.Add(shared_
                         ? std::make_shared<TAreaToken>(TTokenKind::Area3dN, tokenByte,
                                                        RelativeCorner(r1, c1), RelativeCorner(r2, c2), sheet)
                         : std::make_shared<TAreaToken>(TTokenKind::Area3d, tokenByte, AbsoluteCorner(r1, c1),
                                                        AbsoluteCorner(r2, c2), sheet));
        return pos + 11;
      }
      default:
        throw TInvalidFormula{};
    }
  }

  static int ExternSheetIndex(uint16_t value) { return value == 0xFFFF ? -1 : value; }

  size_t DecodeAttribute(size_t pos, uint8_t tokenByte) {
    const uint8_t attribute = bytes_.U8(pos + 1);
    const uint16_t value = bytes_.U16(pos + 2);
    if ((attribute & 0x10) != 0) {
      builder_.Add(SharedAttrSumToken());
    } else if ((attribute & 0x40) != 0) {
      const int spaceKind = value & 0xFF, count = value >> 8;
      const bool isVolatile = (attribute & 0x01) != 0;
      builder_.Add(context_.Cache != nullptr
                       ? context_.Cache->SpaceToken(tokenByte, spaceKind, count, isVolatile)
                       : std::make_shared<TAttrSpaceToken>(tokenByte, spaceKind, count, isVolatile));
    } else if ((attribute & 0x01) != 0) {
      builder_.Add(SharedAttrVolatileToken());
    } else if ((attribute & 0x02) != 0) {
      AddPending({0, TTokenKind::AttrOptIf, tokenByte, {pos + 4 + value - start_}, 0, {}});
    } else if ((attribute & 0x04) != 0) {
      const size_t targets = static_cast<size_t>(value) + 1;
      const size_t table = pos + 4;
      bytes_.Need(table, targets * 2);
      TPendingTarget pending{0, TTokenKind::AttrOptChoose, tokenByte, {}, 0, {}};
      pending.Targets.reserve(targets);
      for (size_t i = 0; i < targets; ++i)
        pending.Targets.push_back(table + bytes_.U16(table + 2 * i) - start_);
      AddPending(std::move(pending));
      return pos + 4 + targets * 2;
    } else if ((attribute & 0x08) != 0 || attribute == 0) {
      AddPending({0, TTokenKind::AttrGoto, tokenByte, {pos + 5 + value - start_}, 0, {}});
    }
    return pos + 4;
  }

  TTokenPtr ReadArrayConstant(uint8_t tokenByte) {
    const int columns = bytes_.U8(extra_) + 1;
    const int rows = bytes_.U16(extra_ + 1) + 1;
    size_t p = extra_ + 3;
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // Every value takes at least 4 bytes: check before reserving.
    if (count > (bytes_.Size() - std::min(p, bytes_.Size())) / 4) RangeCheckError();
    std::vector<TArrayConstantValue> values(count);
    for (TArrayConstantValue& value : values) {
      const uint8_t type = bytes_.U8(p++);
      switch (type) {
        case 0x00:
          bytes_.Need(p, 8);
          p += 8;
          break;
        case 0x01:
          value.Kind = TArrayConstantValue::TKind::Number;
          value.Number = bytes_.F64(p);
          p += 8;
          break;
        case 0x02:
          value.Kind = TArrayConstantValue::TKind::String;
          value.Text = ReadStringInRecord(bytes_, p, 2);
          break;
        case 0x04:
          bytes_.Need(p, 8);
          value.Kind = TArrayConstantValue::TKind::Boolean;
          value.Number = bytes_.U8(p) != 0 ? 1 : 0;
          p += 8;
          break;
        case 0x10:
          bytes_.Need(p, 8);
          value.Kind = TArrayConstantValue::TKind::Error;
          value.Number = bytes_.U8(p);
          p += 8;
          break;
        default:
          throw XlsError(xlserr::kTokenNotSupported, HexByte(type));
      }
    }
    extra_ = p;
    if (context_.Cache != nullptr)
      return context_.Cache->ArrayToken(tokenByte, rows, columns, std::move(values));
    return std::make_shared<TArrayDataToken>(tokenByte, rows, columns, std::move(values));
  }

  void AddFunction(uint8_t tokenByte, const TCellFunctionData* function, int argumentCount) {
    if (function->Id == funcid::kSubtotal) containsSubtotal_ = true;
    if (function->Id == funcid::kAggregate) containsAggregate_ = true;
    if (function->Id == funcid::kUserDefined) ResolveCallByName(function, argumentCount);
    builder_.Add(FunctionToken(function, tokenByte, argumentCount));
  }

  // Function 255 whose first argument is a defined name "_xlfn.X" becomes a call of X when X is in the table.
  void ResolveCallByName(const TCellFunctionData*& function, int& argumentCount) {
    if (argumentCount < 1 || context_.Names == nullptr) return;
    int index = builder_.Count() - 1;
    for (int skipped = 0; skipped < argumentCount - 1; ++skipped) {
      int need = 1;
      while (need > 0) {
        if (index < 0 || builder_.At(index) == nullptr) return;
        int takes, leaves;
        StackEffect(*builder_.At(index), takes, leaves);
        need += takes - leaves;
        --index;
      }
    }
    while (index >= 0 && builder_.At(index) != nullptr &&
           (builder_.At(index)->Kind == TTokenKind::AttrSpace ||
            builder_.At(index)->Kind == TTokenKind::AttrVolatile)) {
      --index;
    }
    if (index < 0 || builder_.At(index) == nullptr || builder_.At(index)->Kind != TTokenKind::Name) return;
    const auto& nameToken = static_cast<const TNameToken&>(*builder_.At(index));
    const std::string* name = context_.Names->DefinedName(nameToken.NameIndex);
    if (name == nullptr || !StartsWithXlfn(*name)) return;
    const TCellFunctionData* resolved = FindFunctionByName(std::string_view(*name).substr(6));
    if (resolved == nullptr) return;
    builder_.RemoveAt(index);
    for (int& offset : offsets_) {
      if (offset > index) --offset;
    }
    for (TPendingTarget& pending : pending_) {
      if (pending.TokenIndex > index) --pending.TokenIndex;
    }
    function = resolved;
    --argumentCount;
    if (resolved->Id == funcid::kAggregate) containsAggregate_ = true;
    if (resolved->Id == funcid::kSubtotal) containsSubtotal_ = true;
  }

  void Resolve(const TPendingTarget& pending) {
    std::vector<int> targets;
    targets.reserve(pending.Targets.size());
    for (size_t target : pending.Targets) {
      if (target >= offsets_.size() || offsets_[target] < 0) throw XlsError(xlserr::kFileInvalid);
      targets.push_back(offsets_[target]);
    }
    TTokenPtr token;
    switch (pending.Kind) {
      case TTokenKind::AttrOptIf:
      case TTokenKind::AttrOptChoose:
      case TTokenKind::AttrGoto:
        token = std::make_shared<TAttrJumpToken>(pending.Kind, pending.TokenByte, std::move(targets));
        break;
      default:
        token = std::make_shared<TMemToken>(pending.Kind, pending.TokenByte, targets[0], pending.ErrorCode,
                                            pending.Rectangles);
        break;
    }
    builder_.Set(pending.TokenIndex, std::move(token));
  }

  const TFormulaDecodeContext& context_;
  const TRecordBytes& bytes_;
  const size_t start_, end_;
  const bool shared_, object_;
  size_t extra_;
  static std::vector<int>& OffsetBuffer() {
    static thread_local std::vector<int> buffer;
    return buffer;
  }
  static std::vector<TPendingTarget>& PendingBuffer() {
    static thread_local std::vector<TPendingTarget> buffer;
    return buffer;
  }

  static TParsedTokenListBuilder& BuilderBuffer() {
    static thread_local TParsedTokenListBuilder buffer;
    return buffer;
  }

  std::vector<int>& offsets_;  // TTokenOffset: rgce byte position -> token index, -1 inside a token
  std::vector<TPendingTarget>& pending_;
  TParsedTokenListBuilder& builder_;
  bool containsSubtotal_ = false, containsAggregate_ = false;
};

int WrapInto(int value, int size) {
  const int wrapped = value % size;
  return wrapped < 0 ? wrapped + size : wrapped;
}

TRefCorner PlaceCorner(const TRefCorner& corner, int row, int column, int gridRows, int gridColumns) {
  TRefCorner placed = corner;
  if (!corner.RowAbsolute) placed.Row = WrapInto(row + corner.Row, gridRows);
  if (!corner.ColumnAbsolute) placed.Column = WrapInto(column + corner.Column, gridColumns);
  return placed;
}

}  // namespace

TDecodedFormula TFormulaConvertBiff8ToInternal::ConvertTokens(const TFormulaDecodeContext& context,
                                                              int baseRow, int baseColumn,
                                                              std::span<const unsigned char> data,
                                                              size_t rgceOffset, size_t cce,
                                                              bool sharedFormula, bool objectFormula) {
  const TRecordBytes bytes(data);
  bytes.Need(rgceOffset, cce);
  try {
    TDecoder decoder(context, bytes, rgceOffset, cce, sharedFormula, objectFormula);
    return decoder.Run();
  } catch (const TInvalidFormula&) {
    if (!context.IgnoreInvalidFormulas) throw XlsError(xlserr::kInvalidFormula, baseRow + 1, baseColumn + 1);
    if (context.OnInvalidFormula) {
      TRecoveryInvalidFormulaTokens note;
      note.ErrorCode = xlserr::kInvalidFormulaNote;
      note.Message = std::string(XlsAdapterMessageText(xlserr::kInvalidFormulaNote));
      note.FileName = context.FileName;
      context.OnInvalidFormula(note);
    }
    TDecodedFormula empty;
    empty.Tokens = EmptyTokenList();
    return empty;
  }
}

TParsedTokenListPtr DecodeBiff8Formula(std::span<const unsigned char> rgce,
                                       std::span<const unsigned char> extra, int baseRow, int baseColumn,
                                       const TFormulaDecodeContext& context) {
  std::vector<unsigned char> joined(rgce.begin(), rgce.end());
  joined.insert(joined.end(), extra.begin(), extra.end());
  return TFormulaConvertBiff8ToInternal::ConvertTokens(context, baseRow, baseColumn, joined, 0, rgce.size(),
                                                       false)
      .Tokens;
}

TSingleFormulaValue DecodeFormulaCachedResult(const unsigned char* resultBytes) {
  TSingleFormulaValue result;
  if (resultBytes[6] != 0xFF || resultBytes[7] != 0xFF) {
    result.Kind = TFormulaValueType::Number;
    std::memcpy(&result.Number, resultBytes, 8);
    return result;
  }
  switch (resultBytes[0]) {
    case 0:
    case 3:
      result.Kind = TFormulaValueType::StringValue;
      break;
    case 1:
      result.Kind = TFormulaValueType::Boolean;
      result.Number = resultBytes[2] == 1 ? 1 : 0;
      break;
    case 2:
      switch (resultBytes[2]) {
        case 0:
        case 7:
        case 15:
        case 23:
        case 29:
        case 36:
        case 42:
        case 43:
        case 48:
        case 49:
        case 50:
          result.Kind = TFormulaValueType::Error;
          result.Number = resultBytes[2];
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return result;
}

TParsedTokenListPtr ExpandSharedFormula(const TParsedTokenList& shared, int row, int column, int gridRows,
                                        int gridColumns) {
  static thread_local std::vector<TTokenPtr> tokens;
  tokens.clear();
  for (const TTokenPtr& token : shared.Tokens()) {
    switch (token->Kind) {
      case TTokenKind::RefN: {
        const auto& ref = static_cast<const TRefToken&>(*token);
        tokens.push_back(
            std::make_shared<TRefToken>(TTokenKind::Ref, static_cast<uint8_t>(ref.TokenByte - 8),
                                        PlaceCorner(ref.Cell, row, column, gridRows, gridColumns)));
        break;
      }
      case TTokenKind::AreaN: {
        const auto& area = static_cast<const TAreaToken&>(*token);
        tokens.push_back(
            std::make_shared<TAreaToken>(TTokenKind::Area, static_cast<uint8_t>(area.TokenByte - 8),
                                         PlaceCorner(area.First, row, column, gridRows, gridColumns),
                                         PlaceCorner(area.Last, row, column, gridRows, gridColumns)));
        break;
      }
      default:
        tokens.push_back(token);
        break;
    }
  }
  auto list = std::make_shared<TParsedTokenList>(tokens);
  tokens.clear();
  return list;
}

TParsedTokenListPtr OffsetFormula(const TParsedTokenListPtr& tokens, int rowOffset, int columnOffset) {
  if (rowOffset == 0 && columnOffset == 0) return tokens;
  constexpr int kRows = kLargeGridLastRow + 1, kColumns = kLargeGridLastColumn + 1;
  auto move = [&](TRefCorner corner, bool wholeColumn, bool wholeRow) {
    if (!corner.RowAbsolute && !wholeColumn) corner.Row = WrapInto(corner.Row + rowOffset, kRows);
    if (!corner.ColumnAbsolute && !wholeRow) corner.Column = WrapInto(corner.Column + columnOffset, kColumns);
    return corner;
  };
  std::vector<TTokenPtr> moved;
  moved.reserve(static_cast<size_t>(tokens->Count()));
  for (const TTokenPtr& token : tokens->Tokens()) {
    if (token->Kind == TTokenKind::Ref || token->Kind == TTokenKind::Ref3d) {
      const auto& ref = static_cast<const TRefToken&>(*token);
      moved.push_back(std::make_shared<TRefToken>(ref.Kind, ref.TokenByte, move(ref.Cell, false, false),
                                                  ref.ExternSheet));
    } else if (token->Kind == TTokenKind::Area || token->Kind == TTokenKind::Area3d) {
      const auto& area = static_cast<const TAreaToken&>(*token);
      const bool wholeColumn = area.First.Row == 0 && area.Last.Row == kLargeGridLastRow;
      const bool wholeRow = area.First.Column == 0 && area.Last.Column == kLargeGridLastColumn;
      moved.push_back(std::make_shared<TAreaToken>(area.Kind, area.TokenByte,
                                                   move(area.First, wholeColumn, wholeRow),
                                                   move(area.Last, wholeColumn, wholeRow), area.ExternSheet));
    } else {
      moved.push_back(token);
    }
  }
  return std::make_shared<TParsedTokenList>(moved);
}

// ---- record rules of one sheet ----

namespace {
void RequireSize(std::span<const unsigned char> body, size_t size) {
  if (body.size() < size) throw XlsError(xlserr::kFileInvalid);
}
uint16_t Word(std::span<const unsigned char> body, size_t pos) {
  return static_cast<uint16_t>(body[pos] | (body[pos + 1] << 8));
}
}  // namespace

std::unique_ptr<TFormulaRecord> TBiff8FormulaReader::ReadFormula(std::span<const unsigned char> body) {
  RequireSize(body, 22);
  const int row = Word(body, 0), column = Word(body, 2);
  const size_t cce = Word(body, 20);
  auto record = std::make_unique<TFormulaRecord>();
  record->CachedResult = DecodeFormulaCachedResult(body.data() + 6);
  record->Options = Word(body, 14);

  // Cells of one shared or array formula carry equal bytes (a single ptgExp): decode those once.
  const bool cacheable =
      context_.Cache != nullptr && cce == 5 && body.size() == 27 && TokenBaseNumber(body[22]) == 0x01;
  TParsedTokenListPtr cached;
  std::string key;
  if (cacheable) {
    key.assign(reinterpret_cast<const char*>(body.data()) + 22, 5);
    cached = context_.Cache->FindList(key);
  }
  if (cached) {
    record->Tokens = cached;
  } else {
    TDecodedFormula decoded =
        TFormulaConvertBiff8ToInternal::ConvertTokens(context_, row, column, body, 22, cce, false);
    record->Tokens = decoded.Tokens;
    record->ContainsSubtotal = decoded.ContainsSubtotal;
    record->ContainsAggregate = decoded.ContainsAggregate;
    if (cacheable) context_.Cache->AddList(std::move(key), record->Tokens);
  }
  previousFormula_ = record.get();
  previousRow_ = row;
  previousColumn_ = column;
  previousExp_ = record->Tokens->SingleExpToken() != nullptr;
  if (previousExp_) {
    const TExp_Token* exp = record->Tokens->SingleExpToken();
    previousKey_ = SharedFormulaKey(exp->Row, exp->Column);
    if (sharedFormulas_) {
      auto it = sharedFormulas_->find(previousKey_);
      if (it != sharedFormulas_->end()) Expand(*record, row, column, *it->second.Tokens);
    }
  }
  return record;
}

void TBiff8FormulaReader::ReadSharedFormula(std::span<const unsigned char> body) {
  // The formula as read must be a single ptgExp; it may already hold an earlier shared formula of that key.
  if (previousFormula_ == nullptr || !previousExp_) throw XlsError(xlserr::kFileInvalid);
  RequireSize(body, 10);
  TDecodedFormula decoded =
      TFormulaConvertBiff8ToInternal::ConvertTokens(context_, -1, -1, body, 10, Word(body, 8), true);
  if (!sharedFormulas_) sharedFormulas_ = std::make_unique<TShrFmlaRecordList>();
  sharedFormulas_->try_emplace(previousKey_, TSharedFormula{previousKey_, decoded.Tokens});
  Expand(*previousFormula_, previousRow_, previousColumn_, *decoded.Tokens);
}

void TBiff8FormulaReader::Expand(TFormulaRecord& formula, int row, int column,
                                 const TParsedTokenList& shared) const {
  formula.Tokens =
      ExpandSharedFormula(shared, row, column, context_.BinaryGridRows, context_.BinaryGridColumns);
  formula.Options = static_cast<uint16_t>(formula.Options & ~0x0008);
  formula.ContainsSubtotal = formula.Tokens->CallsFunction(funcid::kSubtotal);
  formula.ContainsAggregate = formula.Tokens->CallsFunction(funcid::kAggregate);
}

void TBiff8FormulaReader::ReadArray(std::span<const unsigned char> body) {
  if (previousFormula_ == nullptr) throw XlsError(xlserr::kFileInvalid);
  RequireSize(body, 14);
  auto array = std::make_unique<TArrayRecord>();
  array->Range = {Word(body, 0), Word(body, 2), body[4], body[5]};
  array->Options = Word(body, 6);
  std::memcpy(array->Reserved, body.data() + 8, 4);
  array->Tokens =
      TFormulaConvertBiff8ToInternal::ConvertTokens(context_, -1, -1, body, 14, Word(body, 12), false).Tokens;
  previousFormula_->ArrayRecord = std::move(array);
}

void TBiff8FormulaReader::ReadTable(std::span<const unsigned char> body) {
  if (previousFormula_ == nullptr) throw XlsError(xlserr::kFileInvalid);
  RequireSize(body, 16);
  auto table = std::make_unique<TTableRecord>();
  table->Range = {Word(body, 0), Word(body, 2), body[4], body[5]};
  uint16_t options = static_cast<uint16_t>(Word(body, 6) & ~0x0002);
  table->RowInputRow = Word(body, 8);
  table->RowInputColumn = Word(body, 10);
  table->ColumnInputRow = Word(body, 12);
  table->ColumnInputColumn = Word(body, 14);
  if (table->RowInputColumn > 255 || (options & 0x0010) != 0) {
    table->RowInputRow = table->RowInputColumn = -1;
    options |= 0x0010;
  }
  if (table->ColumnInputColumn > 255 || (options & 0x0020) != 0) {
    table->ColumnInputRow = table->ColumnInputColumn = -1;
    options |= 0x0020;
  }
  table->Options = options;
  previousFormula_->TableRecord = std::move(table);
}

void TBiff8FormulaReader::SetFormulaString(std::string text) {
  if (previousFormula_ == nullptr) throw XlsError(xlserr::kFileInvalid);
  previousFormula_->CachedResult = TSingleFormulaValue();
  previousFormula_->CachedResult.Kind = TFormulaValueType::StringValue;
  previousFormula_->CachedResult.Text = std::move(text);
}

}  // namespace tabulix
