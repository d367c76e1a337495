// Decoding of BIFF8 formulas: the token stream (rgce) of FORMULA, SHRFMLA, ARRAY and NAME records into
// TParsedTokenList, and the per-sheet rules that link FORMULA cells to SHRFMLA, ARRAY, TABLE and STRING
// records.
//
// How the sheet loader uses it:
//   TBiff8FormulaReader formulas(context);            // one per sheet substream being loaded
//   FORMULA:  auto record = formulas.ReadFormula(body);  // record becomes PreviousFormula
//             if the next record is ARRAY/TABLE, route it first (ReadArray/ReadTable attach to
//             PreviousFormula), then put the record into the store.
//   SHRFMLA:  formulas.ReadSharedFormula(body);
//   ARRAY:    formulas.ReadArray(body);
//   TABLE:    formulas.ReadTable(body);
//   STRING:   formulas.SetFormulaString(text);       // text read with ReadString across continuations
// Bodies are whole record data (continuations appended). Failures are the numbered errors of the record
// rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "FormulaNames.h"
#include "ParsedTokens.h"
#include "TokenCache.h"

namespace tabulix {

class TFormulaRecord;
struct TSingleFormulaValue;

// Note given when an invalid formula is skipped (IgnoreInvalidFormulas): message 92 and the file name.
struct TRecoveryInvalidFormulaTokens {
  int ErrorCode = 92;
  std::string Message;  // "The file has an invalid formula."
  std::string FileName;
};

// When set, whole-row and whole-column references keep the binary format's limits (65,535 / 255) instead of
// being widened to the large grid. Reader-wide; off by default.
extern bool KeepBinaryFormatLimits;

// What decoding needs from the workbook being loaded. Everything is borrowed and must outlive the decoding.
struct TFormulaDecodeContext {
  const IFormulaNames* Names = nullptr;  // defined names (the "_xlfn." rewrite); may be null
  TFunctionCache* Cache = nullptr;       // the workbook's token cache; null: tokens are not shared
  bool IgnoreInvalidFormulas = false;    // the workbook object's option
  std::string FileName;                  // for the recovery note
  // Receives the note when an invalid formula is skipped; unset when the error trace is off.
  std::function<void(const TRecoveryInvalidFormulaTokens&)> OnInvalidFormula;
  // Grid that shared formulas wrap into: 65,536 x 256 for BIFF8 (16,384 rows for BIFF2-5).
  int BinaryGridRows = 65536;
  int BinaryGridColumns = 256;
};

struct TDecodedFormula {
  TParsedTokenListPtr Tokens;  // never null
  bool ContainsSubtotal = false;
  bool ContainsAggregate = false;
};

class TFormulaConvertBiff8ToInternal {
 public:
  // Converts the rgce at data[rgceOffset .. rgceOffset + cce); extra data follows the rgce up to the end of
  // data. baseRow/baseColumn are the cell (0-based; -1, -1 for shared, array and name formulas) and only name
  // the cell in error 8. sharedFormula selects the relative 3-D tokens, objectFormula the object form of
  // ptgTbl. Errors: 8 (unsupported token, unless context.IgnoreInvalidFormulas), 10 (array constant type), 4
  // (jump target), std::out_of_range "Range check error" (truncated data), std::logic_error (ptgFunc of a
  // function with a variable argument count).
  static TDecodedFormula ConvertTokens(const TFormulaDecodeContext& context, int baseRow, int baseColumn,
                                       std::span<const unsigned char> data, size_t rgceOffset, size_t cce,
                                       bool sharedFormula, bool objectFormula = false);
};

// Convenience form: rgce and its extra data given apart.
TParsedTokenListPtr DecodeBiff8Formula(std::span<const unsigned char> rgce,
                                       std::span<const unsigned char> extra, int baseRow, int baseColumn,
                                       const TFormulaDecodeContext& context);

// The cached result of a FORMULA record from its 8 bytes at offset 6.
TSingleFormulaValue DecodeFormulaCachedResult(const unsigned char* resultBytes);

// Key of a shared formula: top-left row << 32 | column.
inline uint64_t SharedFormulaKey(int row, int column) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(column);
}

struct TSharedFormula {
  uint64_t SharedFormulaKey = 0;
  TParsedTokenListPtr Tokens;
};

using TShrFmlaRecordList = std::unordered_map<uint64_t, TSharedFormula>;

// The shared tokens placed at a cell: relative N-tokens become absolute tokens, rows and columns wrapped into
// the binary grid. Fails with error 8 (1-based row and column of the cell) when a token cannot be placed.
TParsedTokenListPtr ExpandSharedFormula(const TParsedTokenList& shared, int row, int column, int gridRows,
                                        int gridColumns);

// Moves the relative parts of the absolute-coordinate references of a list by an offset (shared formulas of
// formula text: the master's tokens moved to a follower). Rows and columns wrap into the large grid.
TParsedTokenListPtr OffsetFormula(const TParsedTokenListPtr& tokens, int rowOffset, int columnOffset);

// The formula rules of one sheet substream: PreviousFormula and the sheet's shared formulas.
class TBiff8FormulaReader {
 public:
  explicit TBiff8FormulaReader(const TFormulaDecodeContext& context) : context_(context) {}

  // FORMULA (0x0006, 0x0406): builds the record, expands a known shared formula into it, makes it
  // PreviousFormula. The caller stores the record (after routing an ARRAY or TABLE that follows directly).
  std::unique_ptr<TFormulaRecord> ReadFormula(std::span<const unsigned char> body);
  // SHRFMLA (0x04BC). Error 4 without a PreviousFormula that is a single ptgExp.
  void ReadSharedFormula(std::span<const unsigned char> body);
  // ARRAY (0x0021, 0x0221) and TABLE (0x0236): attached to PreviousFormula; error 4 without one.
  void ReadArray(std::span<const unsigned char> body);
  void ReadTable(std::span<const unsigned char> body);
  // STRING (0x0207): the text becomes the cached result of PreviousFormula; error 4 without one.
  void SetFormulaString(std::string text);

  TFormulaRecord* PreviousFormula() const { return previousFormula_; }

 private:
  void Expand(TFormulaRecord& formula, int row, int column, const TParsedTokenList& shared) const;

  const TFormulaDecodeContext& context_;
  TFormulaRecord* previousFormula_ = nullptr;  // owned by the cell store once stored
  int previousRow_ = 0, previousColumn_ = 0;
  bool previousExp_ = false;  // PreviousFormula was read as a single ptgExp
  uint64_t previousKey_ = 0;  // and this is its shared-formula key
  std::unique_ptr<TShrFmlaRecordList> sharedFormulas_;
};

}  // namespace tabulix
