// Loads a BIFF8 workbook stream into the in-memory model: the workbook globals substream, then one substream
// per sheet, routing every record to the object that keeps it. Records that reading values does not need are
// read in full and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "CellList.h"
#include "CellSink.h"
#include "FormulaDecoder.h"
#include "RecordReader.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace tabulix {

class TOle2File;

class TBiff8Loader {
 public:
  // The stream must have the workbook stream selected at position 0. The workbook is filled in place; after a
  // failure it keeps what was loaded so far. An encrypted stream is opened with the passwords of `encryption`
  // (borrowed; none: the default settings); fileName is what the password handler is told.
  TBiff8Loader(TOle2File& stream, TWorkbook& workbook, std::unique_ptr<TBiff8FormulaDecoder> formulas,
               const TEncryptionData* encryption = nullptr, std::string fileName = {});
  virtual ~TBiff8Loader();

  virtual void LoadWorkbook();

  // Virtual reading. The globals only, and an empty sheet for each sheet entry; no sheet substream is walked.
  // False, with nothing read, when the stream does not start with a globals substream (then LoadWorkbook
  // loads it all).
  virtual bool LoadGlobalsOnly();
  // Walks the substream of a sheet (0-based) again, handing its cells to the sink. After LoadGlobalsOnly.
  virtual void ReadSheet(size_t sheet, ICellSink& sink);
  // Whether the cell records of the sheet come in ascending row order, a row's cells together. Converts no
  // cell.
  bool SheetRowsAscending(size_t sheet);

  // The loaders of older versions derive from this one: they rebuild each record into its BIFF8 layout and
  // hand it to the same handlers.
 protected:
  // Reads the next record, rebuilt by RebuildRecord; records it drops are passed over.
  void NextRecord();
  // Called for every record read; returns false to drop it. BIFF8 records are taken as they are.
  virtual bool RebuildRecord() { return true; }

  // What links formula records to the records after them, per sheet (nested substreams get their own).
  struct SheetState {
    TSheet* Sheet = nullptr;
    ICellSink* Cells = nullptr;  // none for sheets without cells
    TFormulaRecord* PreviousFormula = nullptr;
    int PreviousRow = -1, PreviousColumn = -1;
    bool PreviousIsSingleExp = false;
    uint64_t PreviousExpKey = 0;
    std::unordered_map<uint64_t, std::shared_ptr<const TParsedTokenList>> SharedFormulas;
    // Office Art records of the drawing being read: where the walk stands inside an atom that goes on in the
    // next drawing record, and a header cut in two by a record boundary.
    uint64_t DrawingSkip = 0;
    unsigned char DrawingHeader[8] = {};
    int DrawingHeaderBytes = 0;
  };

  void FindSheetSubstreams(int64_t afterGlobals);
  // Positions the reader at the first record of the sheet's cells; false for a sheet that holds none.
  virtual bool StartSheet(size_t sheet);
  // After each record of a sheet: a sink that keeps no cells is handed the formula before when nothing
  // that completes it follows.
  void AfterSheetRecord(SheetState& state);
  // Whether a record of this identifier (as the file writes it) belongs to the formula record before it.
  virtual bool CompletesFormula(uint16_t nextId) const;
  // Whether the row-order scan may read cell records' rows straight from the stream (the records are
  // stored as they are handled).
  virtual bool ScansRecordHeaders() const { return true; }
  void LoadGlobals();
  void LoadSheet(TSheet& sheet, ICellSink* cells);
  void LoadUnsupportedSheet();
  void SkipNestedSubstream();

  void HandleGlobalsRecord();
  void HandleSheetRecord(SheetState& state);

  void CheckBof() const;
  // Checks the passwords of the settings against the engine and decrypts every record after this one.
  // Error 52 when none verifies; error 4 for a second FILEPASS.
  void StartDecryption(std::unique_ptr<TEncryptionEngine> engine);
  void ReadBoundSheet();
  void ReadXF();
  void ReadFont();
  void ReadFormat();
  void ReadStyle();
  void ReadWindow1();
  void ReadName();
  void LoadSst();

  int MapCellXF(uint32_t fileIndex) const;
  // Stores a cell of a record that is not an RK record (those are placed inline).
  void Place(SheetState& state, int row, int column, int xf, TCellRecord* record);
  // A value cell of a row the sink does not want: only its row is noted.
  bool SkipsCell(SheetState& state, int row);
  void PlaceInline(SheetState& state, int row, int column, int xf, int32_t rk);
  void PlaceInlineCell(SheetState& state, int row, const TCell& cell);
  void ForgetPreviousFormulaAt(SheetState& state, int row, int firstColumn, int lastColumn);
  void AddMultiple(SheetState& state, bool blank);
  void AddFormula(SheetState& state);
  void AddSharedFormula(SheetState& state);
  void AttachArray(SheetState& state);
  void AttachTable(SheetState& state);
  void SetFormulaString(SheetState& state);
  void SetRow(SheetState& state);
  void ReadDrawing(SheetState& state);
  void WalkDrawingBytes(SheetState& state, const unsigned char* bytes, size_t length);
  bool ConsumeClientRecord(SheetState& state, bool wantObj);

  void Need(size_t bytes) const;
  // The current record's data with its continuations appended.
  std::span<const unsigned char> AllData() const { return {reader_.Buffer(), reader_.TotalLength()}; }
  int CellColumn(uint16_t column) const;

  TOle2File& container_;
  TBiffRecordReader reader_;
  // The globals have been read: sheets are walked again, a FILEPASS keeps the engine already in use.
  bool globalsLoaded_ = false;
  std::vector<int64_t> sheetPositions_;  // per sheet entry: its substream's BOF in the stream, -1 for none
  TWorkbook& workbook_;
  TWorkbookGlobals& globals_;
  const TEncryptionData* encryption_;
  std::string fileName_;
  std::unique_ptr<TBiff8FormulaDecoder> formulas_;
  // File XF index -> index in its list, with the style flag in bit 31.
  std::vector<uint32_t> xfMap_;
  TMultipleValueRecord multiple_;
  TBiffString string_;
  std::string text_;
  std::vector<char> clientRecords_;  // OBJ ('O') and TXO ('T') records a drawing asks for, in order
};

}  // namespace tabulix
