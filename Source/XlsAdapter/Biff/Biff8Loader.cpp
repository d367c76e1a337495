#include "Biff8Loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BiffEncryption.h"
#include "Exceptions.h"
#include "Formula/FunctionTable.h"
#include "LoaderFormulaDecoder.h"
#include "Ole2File.h"
#include "Password.h"

namespace tabulix {

namespace {

namespace id {
constexpr uint16_t kFormula = 0x0006, kFormulaOld = 0x0406, kEof = 0x000A, kDate1904 = 0x0022,
                   kArrayOld = 0x0021, kArray = 0x0221, kFilePass = 0x002F, kFont = 0x0031, kWindow1 = 0x003D,
                   kCodePage = 0x0042, kContinue = 0x003C, kObj = 0x005D, kBoundSheet = 0x0085,
                   kMulRk = 0x00BD, kMulBlank = 0x00BE, kRString = 0x00D6, kXF = 0x00E0, kMsoDrawing = 0x00EC,
                   kSst = 0x00FC, kLabelSst = 0x00FD, kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203,
                   kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRow = 0x0208, kTable = 0x0236,
                   kRk = 0x027E, kStyle = 0x0293, kLbl = 0x0018, kSupBook = 0x01AE, kExternSheet = 0x0017,
                   kExternName = 0x0023, kExternNameOld = 0x0223, kFormat = 0x041E, kShrFmla = 0x04BC,
                   kTxo = 0x01B6, kBof = 0x0809;
}  // namespace id

constexpr uint32_t kStyleBit = 0x80000000u;
constexpr int kLastBiff8Column = 255;

bool IsKnownErrorByte(unsigned code) {
  switch (code) {
    case 0x00:
    case 0x07:
    case 0x0F:
    case 0x17:
    case 0x1D:
    case 0x24:
    case 0x2A:
    case 0x2B:
    case 0x30:
    case 0x31:
    case 0x32:
      return true;
    default:
      return false;
  }
}

// Whether a formula calls SUBTOTAL or AGGREGATE (functions that skip other such cells when they count).
void NoteAggregates(TFormulaRecord& formula) {
  if (!formula.Tokens) return;
  formula.ContainsSubtotal = formula.Tokens->CallsFunction(funcid::kSubtotal);
  formula.ContainsAggregate = formula.Tokens->CallsFunction(funcid::kAggregate);
}

[[noreturn]] void FileInvalid() {
  throw XlsError(xlserr::kFileInvalid);
}

double ReadDouble(const unsigned char* p) {
  double value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

// Records that belong to the formula record before them.
bool TBiff8Loader::CompletesFormula(uint16_t nextId) const {
  switch (nextId) {
    case id::kShrFmla:
    case id::kArray:
    case id::kArrayOld:
    case id::kTable:
    case id::kString:
      return true;
    default:
      return false;
  }
}

namespace {

// A token stream of exactly one ptgExp token (a reference to the first cell of a shared or array formula).
bool IsSingleExp(const unsigned char* tokens, size_t length) {
  if (length != 5) return false;
  const unsigned char b = tokens[0];
  const unsigned base = (b & 0x40) ? ((b & 0x1Fu) | 0x20u) : (b & 0x3Fu);
  return base == 0x01;
}

}  // namespace

TBiff8Loader::TBiff8Loader(TOle2File& stream, TWorkbook& workbook,
                           std::unique_ptr<TBiff8FormulaDecoder> formulas, const TEncryptionData* encryption,
                           std::string fileName)
    : container_(stream),
      reader_(stream),
      workbook_(workbook),
      globals_(workbook.Globals),
      encryption_(encryption),
      fileName_(std::move(fileName)),
      formulas_(std::move(formulas)) {}

TBiff8Loader::~TBiff8Loader() = default;

void TBiff8Loader::Need(size_t bytes) const {
  if (reader_.Length() < bytes) FileInvalid();  // a record cut shorter than its fixed fields
}

int TBiff8Loader::CellColumn(uint16_t column) const {
  if (column > kLastBiff8Column) FileInvalid();  // BIFF8 sheets have 256 columns whatever the grid
  return column;
}

void TBiff8Loader::CheckBof() const {
  Need(4);
  if (biff::Get16(reader_.Data()) != 0x0600) throw XlsError(xlserr::kOldVersion);
}

void TBiff8Loader::NextRecord() {
  do {
    reader_.ReadRecord();
  } while (!RebuildRecord());
}

void TBiff8Loader::LoadWorkbook() {
  reader_.ReadFirstHeader();
  while (!reader_.EndOfStream() && reader_.NextId() != 0) {
    NextRecord();
    if (reader_.Id() == id::kBof) {
      CheckBof();
      const uint16_t type = biff::Get16(reader_.Data() + 2);
      switch (type) {
        case 0x0005:
          LoadGlobals();
          break;
        case 0x0010:
        case 0x0040: {
          auto sheet = std::make_unique<TWorkSheet>(
              type == 0x0010 ? TSheetKind::Worksheet : TSheetKind::Macro, &globals_);
          TWorkSheet& ref = *sheet;
          workbook_.Sheets.push_back(std::move(sheet));
          TCellStoreSink store(*ref.Cells());
          LoadSheet(ref, &store);
          break;
        }
        case 0x0020: {
          auto sheet = std::make_unique<TSheet>(TSheetKind::Chart);
          TSheet& ref = *sheet;
          workbook_.Sheets.push_back(std::move(sheet));
          LoadSheet(ref, nullptr);
          break;
        }
        default:
          workbook_.Sheets.push_back(std::make_unique<TSheet>(TSheetKind::Unsupported));
          LoadUnsupportedSheet();
          break;
      }
    } else if (reader_.Id() != id::kEof) {
      FileInvalid();  // only BOF and EOF records may stand between substreams
    }
    const size_t entries = globals_.BoundSheets.size();
    if (entries > 0 && workbook_.Sheets.size() >= entries) break;
  }
  globals_.SST.DropLoadIndex();
}

// Every record after FILEPASS is decrypted with the password that verifies.
void TBiff8Loader::StartDecryption(std::unique_ptr<TEncryptionEngine> engine) {
  if (globalsLoaded_ && reader_.Decrypting()) return;  // walking a sheet again: the engine is in use
  if (reader_.Decrypting()) FileInvalid();             // a second FILEPASS
  static const TEncryptionData kDefaultSettings;
  ResolvePassword(encryption_ ? *encryption_ : kDefaultSettings, fileName_,
                  [&](const std::string& password) { return engine->CheckPassword(password); });
  reader_.StartDecryption(std::move(engine));
}

// ---------------------------------------------------------------------------------------------------------------
// Workbook globals

void TBiff8Loader::LoadGlobals() {
  for (;;) {
    NextRecord();
    if (reader_.Id() == id::kEof) break;
    HandleGlobalsRecord();
  }
  globals_.EnsureMinimumContent();
}

void TBiff8Loader::HandleGlobalsRecord() {
  const unsigned char* data = reader_.Data();
  switch (reader_.Id()) {
    case id::kFilePass:
      StartDecryption(TEncryptionEngine::FromFilePass({reader_.Data(), reader_.Length()}));
      break;
    case id::kDate1904:
      globals_.Dates1904 = reader_.Length() >= 2 && biff::Get16(data) == 1;
      break;
    case id::kCodePage:
      if (reader_.Length() >= 2) globals_.CodePage = biff::Get16(data);
      break;
    case id::kWindow1:
      ReadWindow1();
      break;
    case id::kBoundSheet:
      ReadBoundSheet();
      break;
    case id::kSst:
      LoadSst();
      break;
    case id::kFormat:
      ReadFormat();
      break;
    case id::kXF:
      ReadXF();
      break;
    case id::kFont:
      ReadFont();
      break;
    case id::kStyle:
      ReadStyle();
      break;
    case id::kLbl:
      ReadName();
      break;
    case id::kSupBook:
      ReadSupBook(AllData(), globals_.ExternSheets);
      break;
    case id::kExternSheet:
      ReadExternSheet(AllData(), globals_.ExternSheets);
      break;
    case id::kExternName:
    case id::kExternNameOld:
      ReadExternName(AllData(), globals_.ExternSheets);
      break;
    case id::kContinue:
    case id::kObj:
    case id::kTxo:
      FileInvalid();  // continuations and drawing client records that no record absorbed
    default:
      break;  // read in full and not needed for values
  }
}

void TBiff8Loader::ReadWindow1() {
  Need(16);
  const unsigned char* d = reader_.Data();
  TWindow1Record window;
  window.ActiveSheet = biff::Get16(d + 10);
  window.FirstVisibleTab = biff::Get16(d + 12);
  window.SelectedTabs = biff::Get16(d + 14);
  window.Rest.assign(d, d + reader_.Length());
  globals_.Windows.push_back(std::move(window));
}

void TBiff8Loader::ReadBoundSheet() {
  Need(8);
  const unsigned char* d = reader_.Data();
  TBoundSheetRecord entry;
  entry.StreamPosition = biff::Get32(d);
  entry.Visibility = static_cast<TSheetVisibility>(d[4] & 0x03);
  entry.SheetType = static_cast<TSheetType>(d[5]);
  ReadStringInRecord(d, reader_.Length(), 6, 1, entry.Name);
  globals_.BoundSheets.push_back(std::move(entry));
}

void TBiff8Loader::ReadFormat() {
  Need(4);
  const unsigned char* d = reader_.Data();
  ReadStringInRecord(d, reader_.Length(), 2, 2, text_);
  globals_.Formats.Add(biff::Get16(d), text_);
}

void TBiff8Loader::ReadFont() {
  Need(15);
  const unsigned char* d = reader_.Data();
  TFont font;
  font.Size20 = biff::Get16(d);
  const uint16_t flags = biff::Get16(d + 2);
  font.Italic = (flags & 0x02) != 0;
  font.StrikeOut = (flags & 0x08) != 0;
  font.ColorIndex = biff::Get16(d + 4);
  font.Weight = biff::Get16(d + 6);
  font.Script = biff::Get16(d + 8);
  font.Underline = d[10];
  font.Family = d[11];
  font.CharSet = d[12];
  ReadStringInRecord(d, reader_.Length(), 14, 1, font.Name);
  globals_.Fonts.push_back(std::move(font));
}

void TBiff8Loader::ReadXF() {
  Need(6);
  const unsigned char* d = reader_.Data();
  TXFRecord xf;
  xf.Font = biff::Get16(d);
  xf.Format = biff::Get16(d + 2);
  const uint16_t typeWord = biff::Get16(d + 4);
  xf.IsStyle = (typeWord & 0x0004) != 0;
  if (!xf.IsStyle) {
    const uint32_t parent = typeWord >> 4;
    xf.Parent = parent < xfMap_.size() && (xfMap_[parent] & kStyleBit)
                    ? static_cast<int>(xfMap_[parent] & ~kStyleBit)
                    : 0;
  }
  xf.Rest.assign(d + 6, d + reader_.Length());
  if (xf.IsStyle) {
    xfMap_.push_back(static_cast<uint32_t>(globals_.StyleXF.size()) | kStyleBit);
    globals_.StyleXF.push_back(std::move(xf));
  } else {
    xfMap_.push_back(static_cast<uint32_t>(globals_.CellXF.size()));
    globals_.CellXF.push_back(std::move(xf));
  }
}

void TBiff8Loader::ReadStyle() {
  Need(2);
  const unsigned char* d = reader_.Data();
  const uint16_t word = biff::Get16(d);
  TStyleRecord style;
  const uint32_t fileXF = word & 0x0FFFu;
  style.XF = fileXF < xfMap_.size() && (xfMap_[fileXF] & kStyleBit)
                 ? static_cast<int>(xfMap_[fileXF] & ~kStyleBit)
                 : 0;
  if (word & 0x8000) {
    Need(4);
    style.BuiltInId = d[2];
    static const char* const kBuiltInNames[] = {"Normal",   "RowLevel_", "ColLevel_", "Comma",
                                                "Currency", "Percent",   "Comma [0]", "Currency [0]"};
    if (style.BuiltInId < 8) style.Name = kBuiltInNames[style.BuiltInId];
  } else if (reader_.Length() >= 4) {
    ReadStringInRecord(d, reader_.Length(), 2, 2, style.Name);
  }
  globals_.Styles.push_back(std::move(style));
}

// Lbl: a defined name. Formula tokens are kept as read (the rgce only) for the formula decoder.
void TBiff8Loader::ReadName() {
  Need(15);
  const unsigned char* d = reader_.Data();
  const size_t length = reader_.Length();
  TNameRecord name;
  name.Options = biff::Get16(d);
  const size_t chars = d[3];
  const size_t cce = biff::Get16(d + 4);
  const unsigned sheet = biff::Get16(d + 8);
  name.SheetIndex = static_cast<int>(sheet) - 1;
  const bool wide = (d[14] & 0x01) != 0;
  const size_t nameBytes = chars << (wide ? 1 : 0);
  if (15 + nameBytes > length) FileInvalid();
  // A built-in name stays the one character that holds its number; formula text spells it out.
  name.Name = ReadDefinedNameText(AllData());
  const size_t tokens = 15 + nameBytes;
  if (tokens + cce > reader_.TotalLength()) FileInvalid();
  name.FormulaBytes.assign(reader_.Buffer() + tokens, reader_.Buffer() + tokens + cce);
  globals_.Names.push_back(std::move(name));
}

void TBiff8Loader::LoadSst() {
  Need(8);
  TSST& sst = globals_.SST;
  // The declared count only sizes the index; a lying count cannot make it larger than the strings that could
  // be there (each takes at least 3 bytes).
  const uint32_t unique = biff::Get32(reader_.Data() + 4);
  const size_t count = static_cast<size_t>(std::min<uint64_t>(unique, reader_.TotalLength() / 3 + 1));
  // The characters take the record's bytes but for the string headers; as UTF-8 about as many.
  sst.ReserveLoaded(count, reader_.TotalLength() - std::min(reader_.TotalLength(), 8 + 3 * count));
  TRecordCursor cursor(reader_.Buffer(), reader_.Pieces(), 8);
  // Each string is added to the table while the next few are read, so that the index probe started for it
  // does not wait for memory: in a table of distinct strings that wait is most of the cost. Strings are
  // added in the order they are read.
  constexpr size_t kAhead = 4;
  TBiffString pending[kAhead];
  uint64_t hashes[kAhead] = {};
  size_t read = 0;
  const auto add = [&](size_t n) {
    TBiffString& s = pending[n % kAhead];
    sst.AddLoadedString(s.Text, std::move(s.Runs), std::move(s.Phonetic), hashes[n % kAhead]);
  };
  while (!cursor.AtEnd()) {
    if (read >= kAhead) add(read - kAhead);
    TBiffString& next = pending[read % kAhead];
    cursor.ReadString(2, true, next);
    hashes[read % kAhead] = TSST::HashOf(next.Text, next.Runs);
    sst.Prefetch(hashes[read % kAhead]);
    ++read;
  }
  for (size_t n = read > kAhead ? read - kAhead : 0; n < read; ++n) add(n);
}

// ---------------------------------------------------------------------------------------------------------------
// Sheets

void TBiff8Loader::LoadSheet(TSheet& sheet, ICellSink* cells) {
  SheetState state;
  state.Sheet = &sheet;
  state.Cells = cells;
  for (;;) {
    NextRecord();
    if (reader_.Id() == id::kEof) break;
    HandleSheetRecord(state);
    AfterSheetRecord(state);
  }
  if (state.Cells) state.Cells->FinishPendingFormula();
}

void TBiff8Loader::AfterSheetRecord(SheetState& state) {
  if (state.PreviousFormula && state.Cells && !state.Cells->HoldsCells() &&
      !CompletesFormula(reader_.NextId())) {
    state.PreviousFormula = nullptr;
    state.Cells->FinishPendingFormula();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Virtual reading

bool TBiff8Loader::LoadGlobalsOnly() {
  unsigned char head[8] = {};
  if (container_.StreamSize() < 8) return false;
  const int64_t start = container_.Position();
  container_.Read(head, sizeof head);
  container_.Seek(start);
  if (biff::Get16(head) != id::kBof || biff::Get16(head + 6) != 0x0005) return false;
  reader_.ReadFirstHeader();
  NextRecord();
  CheckBof();
  LoadGlobals();
  // The record after the globals' EOF starts where the reader read its header.
  const int64_t afterGlobals = reader_.EndOfStream() ? container_.StreamSize() : container_.Position() - 4;
  FindSheetSubstreams(afterGlobals);
  for (const TBoundSheetRecord& entry : globals_.BoundSheets) {
    switch (entry.SheetType) {
      case TSheetType::Worksheet:
        workbook_.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &globals_));
        break;
      case TSheetType::MacroSheet:
        workbook_.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Macro, &globals_));
        break;
      case TSheetType::Chart:
        workbook_.Sheets.push_back(std::make_unique<TSheet>(TSheetKind::Chart));
        break;
      default:
        workbook_.Sheets.push_back(std::make_unique<TSheet>(TSheetKind::Unsupported));
        break;
    }
  }
  globalsLoaded_ = true;
  return true;
}

// The sheet entries name where each sheet's substream starts. When one of them does not point at the BOF of
// a sheet, the substreams are found as a full load takes them, in order after the globals, from the record
// headers alone.
void TBiff8Loader::FindSheetSubstreams(int64_t afterGlobals) {
  sheetPositions_.clear();
  const int64_t size = container_.StreamSize();
  bool entriesValid = true;
  for (const TBoundSheetRecord& entry : globals_.BoundSheets) {
    const int64_t position = entry.StreamPosition;
    unsigned char head[8] = {};
    if (position < afterGlobals || position + 8 > size) {
      entriesValid = false;
      break;
    }
    container_.Seek(position);
    container_.Read(head, sizeof head);
    if (biff::Get16(head) != id::kBof || biff::Get16(head + 6) == 0x0005) {
      entriesValid = false;
      break;
    }
    sheetPositions_.push_back(position);
  }
  if (entriesValid) return;
  sheetPositions_.clear();
  int64_t at = afterGlobals;
  int depth = 0;
  while (at + 4 <= size && sheetPositions_.size() < globals_.BoundSheets.size()) {
    unsigned char header[4];
    container_.Seek(at);
    container_.Read(header, sizeof header);
    const uint16_t recordId = biff::Get16(header);
    if (recordId == id::kBof) {
      if (depth == 0) sheetPositions_.push_back(at);
      ++depth;
    } else if (recordId == id::kEof) {
      if (depth > 0) --depth;
    } else if (recordId == 0 && depth == 0) {
      break;  // padding after the last substream
    }
    at += 4 + biff::Get16(header + 2);
  }
  sheetPositions_.resize(globals_.BoundSheets.size(), -1);  // entries without a substream: empty sheets
}

bool TBiff8Loader::StartSheet(size_t sheet) {
  if (sheet >= sheetPositions_.size()) FileInvalid();
  const int64_t position = sheetPositions_[sheet];
  if (position < 0) return false;
  container_.Seek(position);
  reader_.ReadFirstHeader();
  NextRecord();
  if (reader_.Id() != id::kBof) FileInvalid();
  CheckBof();
  const uint16_t type = biff::Get16(reader_.Data() + 2);
  return type == 0x0010 || type == 0x0040;
}

void TBiff8Loader::ReadSheet(size_t sheet, ICellSink& sink) {
  if (!StartSheet(sheet)) return;
  LoadSheet(*workbook_.Sheets.at(sheet), &sink);
}

namespace {

bool IsCellRecord(uint16_t recordId) {
  switch (recordId) {
    case id::kNumber:
    case id::kRk:
    case id::kBoolErr:
    case id::kBlank:
    case id::kLabelSst:
    case id::kLabel:
    case id::kRString:
    case id::kMulRk:
    case id::kMulBlank:
    case id::kFormula:
    case id::kFormulaOld:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TBiff8Loader::SheetRowsAscending(size_t sheet) {
  if (!StartSheet(sheet)) return true;
  int last = -1;
  // A stream in the clear whose records need no rebuilding: record headers and the row words of cell records
  // are read straight from the stream, the rest is stepped over.
  if (!reader_.Decrypting() && ScansRecordHeaders()) {
    if (reader_.EndOfStream()) return true;
    int64_t at = container_.Position() - 4;  // the reader has read the next record's header
    const int64_t size = container_.StreamSize();
    int depth = 0;
    while (at + 4 <= size) {
      unsigned char header[6];
      container_.Seek(at);
      container_.Read(header, 4);
      const uint16_t recordId = biff::Get16(header);
      const uint16_t length = biff::Get16(header + 2);
      if (recordId == id::kBof) {
        ++depth;
      } else if (recordId == id::kEof) {
        if (depth == 0) return true;
        --depth;
      } else if (depth == 0 && length >= 2 && IsCellRecord(recordId)) {
        container_.Read(header + 4, 2);
        const int row = biff::Get16(header + 4);
        if (row < last) return false;
        last = row;
      }
      at += 4 + length;
    }
    return true;
  }

  for (;;) {
    NextRecord();
    const uint16_t recordId = reader_.Id();
    switch (recordId) {
      case id::kEof:
        return true;
      case id::kBof:
        SkipNestedSubstream();
        continue;
      default:
        if (IsCellRecord(recordId)) {
          Need(2);
          const int row = biff::Get16(reader_.Data());
          if (row < last) return false;
          last = row;
        }
        continue;
    }
  }
}

void TBiff8Loader::LoadUnsupportedSheet() {
  int depth = 1;
  while (depth > 0) {
    NextRecord();
    if (reader_.Id() == id::kBof) ++depth;
    if (reader_.Id() == id::kEof) --depth;
  }
}

// A substream inside a sheet (an embedded chart): read up to its matching EOF without touching the sheet.
void TBiff8Loader::SkipNestedSubstream() {
  int depth = 1;
  while (depth > 0) {
    NextRecord();
    if (reader_.Id() == id::kBof) ++depth;
    if (reader_.Id() == id::kEof) --depth;
  }
}

int TBiff8Loader::MapCellXF(uint32_t fileIndex) const {
  if (fileIndex == 0 || fileIndex >= xfMap_.size()) return 0;
  const uint32_t mapped = xfMap_[fileIndex];
  return (mapped & kStyleBit) ? 0 : static_cast<int>(mapped);
}

void TBiff8Loader::ForgetPreviousFormulaAt(SheetState& state, int row, int firstColumn, int lastColumn) {
  // A cell replacing the last formula frees it; later STRING or ARRAY records must not reach it.
  if (state.PreviousFormula && state.PreviousRow == row && state.PreviousColumn >= firstColumn &&
      state.PreviousColumn <= lastColumn)
    state.PreviousFormula = nullptr;
}

void TBiff8Loader::Place(SheetState& state, int row, int column, int xf, TCellRecord* record) {
  if (!state.Cells) {
    record->Release();
    return;
  }
  ForgetPreviousFormulaAt(state, row, column, column);
  // The sink owns the record from here, also when it fails.
  state.Cells->AddCell(TCell::MakeRecordCell(column, xf, record), row);  // the handlers make no RK records
}

bool TBiff8Loader::SkipsCell(SheetState& state, int row) {
  if (!state.Cells || state.Cells->WantsRow(row)) return false;
  state.Cells->SkipCellOfRow(row);
  return true;
}

void TBiff8Loader::PlaceInline(SheetState& state, int row, int column, int xf, int32_t rk) {
  PlaceInlineCell(state, row, TCell::MakeInlineNumberCell(column, xf, rk));
}

void TBiff8Loader::PlaceInlineCell(SheetState& state, int row, const TCell& cell) {
  if (!state.Cells) return;
  ForgetPreviousFormulaAt(state, row, cell.Column(), cell.Column());
  state.Cells->AddCell(cell, row);
}

void TBiff8Loader::HandleSheetRecord(SheetState& state) {
  const unsigned char* d = reader_.Data();
  switch (reader_.Id()) {
    case id::kNumber: {  // NUMBER
      Need(14);
      if (SkipsCell(state, biff::Get16(d))) break;
      const double value = ReadDouble(d + 6);
      const int column = CellColumn(biff::Get16(d + 2));
      const int xf = MapCellXF(biff::Get16(d + 4));
      PlaceInlineCell(state, biff::Get16(d), TCell::MakeNumberCell(column, xf, value));
      break;
    }
    case id::kRk:
      Need(10);
      if (SkipsCell(state, biff::Get16(d))) break;
      PlaceInline(state, biff::Get16(d), CellColumn(biff::Get16(d + 2)), MapCellXF(biff::Get16(d + 4)),
                  static_cast<int32_t>(biff::Get32(d + 6)));
      break;
    case id::kBoolErr: {
      Need(8);
      if (SkipsCell(state, biff::Get16(d))) break;
      const bool isError = d[7] != 0;
      uint8_t value = d[6];
      if (isError && !IsKnownErrorByte(value)) value = 0x2A;
      const int column = CellColumn(biff::Get16(d + 2));
      Place(state, biff::Get16(d), column, MapCellXF(biff::Get16(d + 4)),
            TBoolErrRecord::Shared(value, isError));
      break;
    }
    case id::kBlank:
      Need(6);
      if (SkipsCell(state, biff::Get16(d))) break;
      Place(state, biff::Get16(d), CellColumn(biff::Get16(d + 2)), MapCellXF(biff::Get16(d + 4)),
            TBlankRecord::Shared());
      break;
    case id::kLabelSst: {
      Need(10);
      if (SkipsCell(state, biff::Get16(d))) break;
      const int row = biff::Get16(d);
      const int column = CellColumn(biff::Get16(d + 2));
      const int xf = MapCellXF(biff::Get16(d + 4));
      TSSTEntry* entry = globals_.SST.EntryAt(biff::Get32(d + 6));
      Place(state, row, column, xf, entry);
      break;
    }
    case id::kLabel:
    case id::kRString: {
      Need(8);
      if (SkipsCell(state, biff::Get16(d))) break;
      const int row = biff::Get16(d);
      const int column = CellColumn(biff::Get16(d + 2));
      const int xf = MapCellXF(biff::Get16(d + 4));
      TRecordCursor cursor(reader_.Buffer(), reader_.Pieces(), 6);
      cursor.ReadString(2, false, string_);
      std::vector<TStoredRun> runs;
      if (reader_.Id() == id::kRString) {
        const uint16_t count = cursor.ReadWord();
        if (uint64_t{count} * 4 > cursor.Remaining()) throw XlsError(xlserr::kErrorReadingRecord);
        runs.resize(count);
        for (TStoredRun& run : runs) {
          run.FirstChar = cursor.ReadWord();
          run.FontIndex = cursor.ReadWord();
        }
        std::stable_sort(runs.begin(), runs.end(),
                         [](const TStoredRun& a, const TStoredRun& b) { return a.FirstChar < b.FirstChar; });
        // Of several runs starting at the same character the last one counts.
        std::vector<TStoredRun> unique;
        for (const TStoredRun& run : runs) {
          if (!unique.empty() && unique.back().FirstChar == run.FirstChar)
            unique.back() = run;
          else
            unique.push_back(run);
        }
        runs = std::move(unique);
      }
      Place(state, row, column, xf, globals_.SST.AddString(string_.Text, runs));
      break;
    }
    case id::kMulRk:
      AddMultiple(state, false);
      break;
    case id::kMulBlank:
      AddMultiple(state, true);
      break;
    case id::kFormula:
    case id::kFormulaOld:
      AddFormula(state);
      break;
    case id::kShrFmla:
      AddSharedFormula(state);
      break;
    case id::kArray:
    case id::kArrayOld:
      AttachArray(state);
      break;
    case id::kTable:
      AttachTable(state);
      break;
    case id::kString:
      SetFormulaString(state);
      break;
    case id::kRow:
      SetRow(state);
      break;
    case id::kDimensions:
      if (reader_.Length() >= 12 && state.Sheet->Kind != TSheetKind::Chart) {
        if (auto* ws = dynamic_cast<TWorkSheet*>(state.Sheet)) {
          const uint32_t firstRow = biff::Get32(d), lastRow = biff::Get32(d + 4);
          const uint16_t firstCol = biff::Get16(d + 8), lastCol = biff::Get16(d + 10);
          if (lastRow > firstRow && lastCol > firstCol)
            ws->Dimensions = TCellRange{static_cast<int>(std::min<uint32_t>(firstRow, 0x7FFFFFFF)),
                                        static_cast<int>(std::min<uint32_t>(lastRow - 1, 0x7FFFFFFF)),
                                        firstCol, lastCol - 1};
        }
      }
      break;
    case id::kMsoDrawing:
      ReadDrawing(state);
      break;
    case id::kBof:
      SkipNestedSubstream();
      break;
    case id::kFilePass:
      throw XlsError(xlserr::kUnsupportedEncryption);
    case id::kContinue:
      FileInvalid();  // a continuation that no record absorbed
    case id::kObj:
    case id::kTxo:
      // Client records that no drawing asked for (some writers add them without one): nothing refers to
      // them, and the values of the sheet do not depend on them.
      break;
    default:
      break;  // read in full and not needed for values (Window1 inside a sheet included)
  }
}

void TBiff8Loader::AddMultiple(SheetState& state, bool blank) {
  const size_t length = reader_.Length();
  Need(6);
  const unsigned char* d = reader_.Data();
  const int row = biff::Get16(d);
  if (SkipsCell(state, row)) return;
  const int first = CellColumn(biff::Get16(d + 2));
  // The record ends with its last column; the items before it must cover the columns first..last.
  const int last = CellColumn(biff::Get16(d + length - 2));
  const size_t itemSize = blank ? 2 : 6;
  if (last < first || length < 6 + static_cast<size_t>(last - first + 1) * itemSize) FileInvalid();
  multiple_.IsBlank = blank;
  multiple_.FirstColumn = first;
  multiple_.XF.clear();
  multiple_.Rk.clear();
  for (int i = 0; i <= last - first; ++i) {
    const unsigned char* item = d + 4 + static_cast<size_t>(i) * itemSize;
    multiple_.XF.push_back(static_cast<uint16_t>(MapCellXF(biff::Get16(item))));
    if (!blank) multiple_.Rk.push_back(static_cast<int32_t>(biff::Get32(item + 2)));
  }
  if (!state.Cells) return;
  ForgetPreviousFormulaAt(state, row, first, last);
  state.Cells->AddMultipleCells(multiple_, row);
}

void TBiff8Loader::AddFormula(SheetState& state) {
  Need(22);
  const unsigned char* d = reader_.Data();
  const size_t total = reader_.TotalLength();  // extra data may go on in continuations
  const int row = biff::Get16(d);
  const int column = CellColumn(biff::Get16(d + 2));
  const int xf = MapCellXF(biff::Get16(d + 4));
  const size_t cce = biff::Get16(d + 20);
  if (22 + cce > total) FileInvalid();

  auto formula = std::make_unique<TFormulaRecord>();
  formula->Options = biff::Get16(d + 14);
  if (biff::Get16(d + 12) == 0xFFFF) {
    switch (d[6]) {
      case 0:
        formula->CachedResult = TSingleFormulaValue::MakeString(std::string());
        break;
      case 1:
        formula->CachedResult = TSingleFormulaValue::MakeBoolean(d[8] == 1);
        break;
      case 2:
        if (IsKnownErrorByte(d[8])) formula->CachedResult = TSingleFormulaValue::MakeError(d[8]);
        break;
      case 3:
        formula->CachedResult = TSingleFormulaValue::MakeString(std::string());
        break;
      default:
        break;
    }
  } else {
    formula->CachedResult = TSingleFormulaValue::MakeNumber(ReadDouble(d + 6));
  }
  const std::span<const unsigned char> tokens(d + 22, cce);
  const std::span<const unsigned char> extra(d + 22 + cce, total - 22 - cce);
  const bool singleExp = IsSingleExp(tokens.data(), tokens.size());
  uint64_t key = 0;
  if (singleExp)
    key = (uint64_t{biff::Get16(d + 23)} << 32) | biff::Get16(d + 25);  // the first cell's row and column
  auto shared = singleExp ? state.SharedFormulas.find(key) : state.SharedFormulas.end();
  if (shared != state.SharedFormulas.end()) {
    formula->Tokens = formulas_->ExpandSharedFormula(shared->second, row, column);
    formula->Options &= static_cast<uint16_t>(~0x0008);
  } else {
    formula->Tokens = formulas_->DecodeCellFormula(tokens, extra, row, column);
  }
  NoteAggregates(*formula);

  TFormulaRecord* raw = formula.get();
  state.PreviousFormula = raw;
  state.PreviousRow = row;
  state.PreviousColumn = column;
  state.PreviousIsSingleExp = singleExp;
  state.PreviousExpKey = key;
  // An ARRAY or TABLE record right after the formula belongs to it and is attached before the cell is stored.
  const uint16_t next = reader_.NextId();
  if (next == id::kArray || next == id::kArrayOld || next == id::kTable) {
    NextRecord();
    if (reader_.Id() == id::kTable)
      AttachTable(state);
    else
      AttachArray(state);
  }
  if (!state.Cells) {  // formulas outside a cell store (chart sheets) are not kept
    state.PreviousFormula = nullptr;
    return;
  }
  Place(state, row, column, xf, formula.release());
  state.PreviousFormula = raw;  // the store replaced whatever stood there, not this record
}

void TBiff8Loader::AddSharedFormula(SheetState& state) {
  if (!state.PreviousFormula || !state.PreviousIsSingleExp) FileInvalid();
  Need(10);
  const unsigned char* d = reader_.Data();
  const size_t total = reader_.TotalLength();
  const size_t cce = biff::Get16(d + 8);
  if (10 + cce > total) FileInvalid();
  auto [it, inserted] = state.SharedFormulas.try_emplace(state.PreviousExpKey);
  if (inserted)
    it->second =
        formulas_->DecodeSharedFormula(std::span<const unsigned char>(d + 10, cce),
                                       std::span<const unsigned char>(d + 10 + cce, total - 10 - cce));
  TFormulaRecord& formula = *state.PreviousFormula;
  formula.Tokens = formulas_->ExpandSharedFormula(it->second, state.PreviousRow, state.PreviousColumn);
  formula.Options &= static_cast<uint16_t>(~0x0008);
  NoteAggregates(formula);
}

void TBiff8Loader::AttachArray(SheetState& state) {
  if (!state.PreviousFormula) FileInvalid();
  Need(14);
  const unsigned char* d = reader_.Data();
  const size_t total = reader_.TotalLength();
  const size_t cce = biff::Get16(d + 12);
  if (14 + cce > total) FileInvalid();
  auto array = std::make_unique<TArrayRecord>();
  array->Range = TCellRange{biff::Get16(d), biff::Get16(d + 2), d[4], d[5]};
  array->Options = biff::Get16(d + 6);
  array->Tokens =
      formulas_->DecodeArrayFormula(std::span<const unsigned char>(d + 14, cce),
                                    std::span<const unsigned char>(d + 14 + cce, total - 14 - cce));
  state.PreviousFormula->ArrayRecord = std::move(array);
}

void TBiff8Loader::AttachTable(SheetState& state) {
  if (!state.PreviousFormula) FileInvalid();
  Need(16);
  const unsigned char* d = reader_.Data();
  auto table = std::make_unique<TTableRecord>();
  table->Range = TCellRange{biff::Get16(d), biff::Get16(d + 2), d[4], d[5]};
  table->Options = static_cast<uint16_t>(biff::Get16(d + 6) & ~0x0002);
  table->RowInputRow = biff::Get16(d + 8);
  table->RowInputColumn = biff::Get16(d + 10);
  table->ColumnInputRow = biff::Get16(d + 12);
  table->ColumnInputColumn = biff::Get16(d + 14);
  if (table->RowInputColumn > 255 || (table->Options & 0x0010)) {
    table->RowInputRow = table->RowInputColumn = -1;
    table->Options |= 0x0010;
  }
  if (table->ColumnInputColumn > 255 || (table->Options & 0x0020)) {
    table->ColumnInputRow = table->ColumnInputColumn = -1;
    table->Options |= 0x0020;
  }
  state.PreviousFormula->TableRecord = std::move(table);
}

void TBiff8Loader::SetFormulaString(SheetState& state) {
  if (!state.PreviousFormula) FileInvalid();
  TRecordCursor cursor(reader_.Buffer(), reader_.Pieces(), 0);
  cursor.ReadString(2, false, string_);
  state.PreviousFormula->CachedResult = TSingleFormulaValue::MakeString(string_.Text);
}

void TBiff8Loader::SetRow(SheetState& state) {
  Need(16);
  if (!state.Cells) return;
  const unsigned char* d = reader_.Data();
  TRowRecord row;
  const uint16_t height = biff::Get16(d + 6);
  const uint8_t options = d[12];
  row.Height = (height == 0x8000 && !(options & 0x40)) ? 285 : (height & 0x3FFF);
  const uint16_t formatWord = biff::Get16(d + 14);
  row.HasFormat = (options & 0x80) != 0;
  row.XF = row.HasFormat ? MapCellXF(formatWord & 0x0FFFu) : 0;
  row.Options = options | (static_cast<uint32_t>(formatWord & 0xF000u) << 4);
  state.Cells->SetRowRecord(biff::Get16(d), row);
}

// ---------------------------------------------------------------------------------------------------------------
// Drawings: the Office Art shape tree is walked only to learn which OBJ and TXO records belong to it. A
// client-data atom asks for one OBJ record, a client-textbox atom for one TXO record; they follow the drawing
// record in that order. A chart object's OBJ record is followed by the chart's own substream.

void TBiff8Loader::WalkDrawingBytes(SheetState& state, const unsigned char* p, size_t left) {
  while (left > 0) {
    if (state.DrawingSkip > 0) {
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(state.DrawingSkip, left));
      p += skip;
      left -= skip;
      state.DrawingSkip -= skip;
      continue;
    }
    const size_t take = std::min<size_t>(8 - static_cast<size_t>(state.DrawingHeaderBytes), left);
    std::memcpy(state.DrawingHeader + state.DrawingHeaderBytes, p, take);
    state.DrawingHeaderBytes += static_cast<int>(take);
    p += take;
    left -= take;
    if (state.DrawingHeaderBytes < 8) break;
    state.DrawingHeaderBytes = 0;
    const unsigned char* h = state.DrawingHeader;
    const bool container = (h[0] & 0x0F) == 0x0F;
    const uint16_t type = biff::Get16(h + 2);
    const uint32_t length = biff::Get32(h + 4);
    if (type == 0xF011) clientRecords_.push_back('O');  // OfficeArtClientData
    if (type == 0xF00D) clientRecords_.push_back('T');  // OfficeArtClientTextbox
    if (!container) state.DrawingSkip = length;         // containers are entered, atoms stepped over
  }
}

void TBiff8Loader::ReadDrawing(SheetState& state) {
  clientRecords_.clear();
  for (const TRecordPiece& piece : reader_.Pieces())
    WalkDrawingBytes(state, reader_.Buffer() + piece.Offset, piece.Length);
  // Client records may bring more drawing data in continuations, which may ask for further client records.
  for (size_t i = 0; i < clientRecords_.size(); ++i)
    if (!ConsumeClientRecord(state, clientRecords_[i] == 'O')) break;
}

bool TBiff8Loader::ConsumeClientRecord(SheetState& state, bool wantObj) {
  const uint16_t next = reader_.NextId();
  if (next != id::kObj && next != id::kTxo) return false;  // the drawing asks for more than the file holds
  if ((next == id::kObj) != wantObj) throw XlsError(xlserr::kUnsupportedDrawing);
  NextRecord();
  const unsigned char* d = reader_.Data();
  const std::vector<TRecordPiece>& pieces = reader_.Pieces();
  // Some writers carry on the drawing in CONTINUE records after the client record. A TXO's own text and
  // formatting runs come first, in two continuations when it has text.
  size_t ownPieces = 1;
  if (!wantObj && reader_.Length() >= 14 && biff::Get16(d + 10) > 0) ownPieces = 3;
  for (size_t i = ownPieces; i < pieces.size(); ++i)
    WalkDrawingBytes(state, reader_.Buffer() + pieces[i].Offset, pieces[i].Length);
  if (!wantObj) return true;
  // ftCmo comes first: its object type 5 is a chart, whose substream follows.
  const bool chart = reader_.Length() >= 6 && biff::Get16(d) == 0x0015 && biff::Get16(d + 4) == 0x0005;
  if (chart && reader_.NextId() == id::kBof) {
    NextRecord();
    SkipNestedSubstream();
  }
  return true;
}

}  // namespace tabulix
