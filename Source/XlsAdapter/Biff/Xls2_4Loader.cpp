#include "Xls2_4Loader.h"

#include <climits>

#include "Exceptions.h"
#include "Ole2File.h"
#include "Utf16.h"

namespace tabulix {

namespace {

namespace id {
constexpr uint16_t kDimensions2 = 0x0000, kBlank2 = 0x0001, kInteger2 = 0x0002, kNumber2 = 0x0003,
                   kLabel2 = 0x0004, kBoolErr2 = 0x0005, kFormula2 = 0x0006, kString2 = 0x0007,
                   kRow2 = 0x0008, kBof2 = 0x0009, kEof = 0x000A, kExternSheet = 0x0017, kName2 = 0x0018,
                   kFormat2 = 0x001E, kArray2 = 0x0021, kDate1904 = 0x0022, kExternName = 0x0023,
                   kFilePass = 0x002F, kFont2 = 0x0031, kTable2 = 0x0036, kTable2b = 0x0037,
                   kWindow1 = 0x003D, kCodePage = 0x0042, kXF2 = 0x0043, kIxfe = 0x0044, kObj = 0x005D,
                   kXF = 0x00E0, kTxo = 0x01B6, kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203,
                   kLabel = 0x0204, kBoolErr = 0x0205, kFormula3 = 0x0206, kString = 0x0207, kBof3 = 0x0209,
                   kName3 = 0x0218, kArray = 0x0221, kExternName3 = 0x0223, kFont3 = 0x0231, kTable = 0x0236,
                   kXF3 = 0x0243, kRk = 0x027E, kStyle = 0x0293, kFormula4 = 0x0406, kBof4 = 0x0409,
                   kFormat = 0x041E, kXF4 = 0x0443, kBof = 0x0809;
}  // namespace id

// Records that belong to the workbook globals once rebuilt (the bare stream has no globals substream).
bool IsGlobalsRecord(uint16_t recordId) {
  switch (recordId) {
    case id::kDate1904:
    case id::kCodePage:
    case id::kFont2:  // the BIFF8 FONT identifier
    case id::kXF:
    case id::kFormat:
    case id::kStyle:
    case id::kName2:  // the BIFF8 NAME identifier
      return true;
    default:
      return false;
  }
}

// Keeps no cell and wants no row: the walk for the formatting records of a virtual open. Formulas are held
// until finished, since the records after them still reach them.
class TNoCellsSink final : public ICellSink {
 public:
  TNoCellsSink() {
    holdsCells_ = false;
    firstRow_ = INT_MAX;
    lastRow_ = -1;
  }
  ~TNoCellsSink() override { FinishPendingFormula(); }
  TNoCellsSink(const TNoCellsSink&) = delete;
  TNoCellsSink& operator=(const TNoCellsSink&) = delete;
  void AddCell(const TCell& cell, int, bool, TSST*) override {
    FinishPendingFormula();
    if (cell.HasRecord()) pending_ = cell.Record();
  }
  void AddMultipleCells(const TMultipleValueRecord&, int) override {}
  void SetRowRecord(int, const TRowRecord&) override {}
  void AddInlineString(int, int, int, std::string_view, const std::vector<TStoredRun>&, bool,
                       TSST&) override {}
  void FinishPendingFormula() override {
    if (pending_) pending_->Release();
    pending_ = nullptr;
  }

 private:
  TCellRecord* pending_ = nullptr;
};

}  // namespace

TXls2_4RecordLoader::TXls2_4RecordLoader(TOle2File& stream, TWorkbook& workbook,
                                         std::unique_ptr<TBiff8FormulaDecoder> formulas, int codePage,
                                         int version, const TEncryptionData* encryption, std::string fileName)
    : TXls95RecordLoader(stream, workbook, std::move(formulas), codePage, version, encryption,
                         std::move(fileName)) {}

void TXls2_4RecordLoader::StartStream() {
  reader_.ReadFirstHeader();
  NextRecord();
  if (reader_.Id() != id::kBof) throw XlsError(xlserr::kFileInvalid);
  CheckBof();
}

void TXls2_4RecordLoader::WalkRecords(ICellSink& sink) {
  SheetState state;
  state.Sheet = workbook_.Sheets.front().get();
  state.Cells = &sink;
  for (;;) {
    NextRecord();
    if (reader_.Id() == id::kEof) break;
    if (IsGlobalsRecord(reader_.Id())) {
      if (!globalsLoaded_) HandleGlobalsRecord();
    } else {
      HandleSheetRecord(state);
    }
    AfterSheetRecord(state);
  }
  sink.FinishPendingFormula();
}

void TXls2_4RecordLoader::LoadWorkbook() {
  StartStream();
  auto sheet = std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &globals_);
  TWorkSheet& worksheet = *sheet;
  workbook_.Sheets.push_back(std::move(sheet));
  TCellStoreSink store(*worksheet.Cells());
  WalkRecords(store);
  globals_.EnsureMinimumContent();
  globals_.SST.DropLoadIndex();
}

// The formatting records lie between the cells: the whole stream is walked once for them, keeping no cell.
bool TXls2_4RecordLoader::LoadGlobalsOnly() {
  StartStream();
  workbook_.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &globals_));
  TNoCellsSink none;
  WalkRecords(none);
  globals_.EnsureMinimumContent();
  globalsLoaded_ = true;
  return true;
}

bool TXls2_4RecordLoader::StartSheet(size_t sheet) {
  if (sheet != 0) throw XlsError(xlserr::kFileInvalid);
  container_.Seek(0);
  StartStream();
  return true;
}

bool TXls2_4RecordLoader::CompletesFormula(uint16_t nextId) const {
  return nextId == id::kString2 || nextId == id::kTable2 || nextId == id::kTable2b ||
         TXls95RecordLoader::CompletesFormula(nextId);
}

void TXls2_4RecordLoader::ReadSheet(size_t sheet, ICellSink& sink) {
  StartSheet(sheet);
  WalkRecords(sink);
}

bool TXls2_4RecordLoader::RebuildRecord() {
  const uint16_t recordId = reader_.Id();
  switch (recordId) {
    case id::kBof2:
    case id::kBof3:
    case id::kBof4:
    case id::kBof:
      RebuildBof();
      return true;
    case id::kFilePass:
      if (version_ >= 8) return true;  // a bare BIFF8 worksheet names its method as a workbook does
      HandleOlderFilePass();
      return false;
    case id::kWindow1:  // window size and position only: the one sheet is the active one
      return false;
    default:
      break;
  }
  if (version_ >= 8) return true;  // a bare BIFF8 worksheet: nothing to rebuild
  if (version_ == 5) return TXls95RecordLoader::RebuildRecord();

  const unsigned char* d = OldData();
  switch (recordId) {
    case id::kCodePage:
      RebuildCodePage();
      break;
    case id::kDimensions2:
    case id::kDimensions:
      RebuildDimensions();
      break;
    case id::kBlank2:
      RebuildBiff2Cell(id::kBlank, 7, 0);
      break;
    case id::kInteger2:
      RebuildBiff2Integer();
      break;
    case id::kNumber2:
      RebuildBiff2Cell(id::kNumber, 7, 8);
      break;
    case id::kBoolErr2:
      RebuildBiff2Cell(id::kBoolErr, 7, 2);
      break;
    case id::kLabel2:
      RebuildLabel(Biff2CellXF(), 7, 1);
      break;
    case id::kLabel:
      NeedOld(6);
      RebuildLabel(biff::Get16(d + 4), 6, 2);
      break;
    case id::kFormula2:
      RebuildBiff2Formula();
      break;
    case id::kFormula3:
    case id::kFormula4:
      NeedOld(6);
      RebuildFormula(16, 4, 16, 2, 18, CellCodePage(biff::Get16(d + 4)));
      break;
    case id::kString2:
      RebuildString(1);
      break;
    case id::kString:
      RebuildString(2);
      break;
    case id::kArray2:  // range, options (1), length (1), tokens
      NeedOld(8);
      out_.assign(d, d + 6);
      out_.insert(out_.end(), {d[6], 0, 0, 0, 0, 0});
      AppendFormula(7, 1, 8, workbookCodePage_);
      Replace(id::kArray);
      break;
    case id::kArray:
      RebuildFormula(8, 4, 8, 2, 10, workbookCodePage_);
      break;
    case id::kTable2:
    case id::kTable2b:
      RebuildBiff2Table();
      break;
    case id::kIxfe:
      NeedOld(2);
      lastIxfe_ = biff::Get16(d);
      return false;
    case id::kRow2:  // heights only
    case id::kExternSheet:
    case id::kExternName:
    case id::kExternName3:
    case id::kObj:
    case id::kTxo:
      return false;
    case id::kFont2:
    case id::kFont3:
      RebuildFont();
      break;
    case id::kXF2:
    case id::kXF3:
    case id::kXF4:
      RebuildXF();
      break;
    case id::kFormat2:
      RebuildFormat(formatCount_++, 0);
      break;
    case id::kFormat:  // BIFF4: two bytes before the text; formats are still numbered in file order
      RebuildFormat(formatCount_++, 2);
      break;
    case id::kStyle:
      RebuildStyle();
      break;
    case id::kName2:
    case id::kName3:
      RebuildName();
      break;
    default:
      break;  // the same layout as in BIFF8, or not read
  }
  return true;
}

unsigned TXls2_4RecordLoader::Biff2CellXF() const {
  NeedOld(7);
  const unsigned index = OldData()[4] & 0x3Fu;
  return index == 63 && lastIxfe_ > 0 ? lastIxfe_ : index;
}

void TXls2_4RecordLoader::RebuildBiff2Cell(uint16_t newId, size_t valueOffset, size_t valueLength) {
  NeedOld(valueOffset + valueLength);
  const unsigned char* d = OldData();
  out_.assign(d, d + 4);
  Put16(Biff2CellXF());
  out_.insert(out_.end(), d + valueOffset, d + valueOffset + valueLength);
  Replace(newId);
}

// An unsigned 16-bit integer always fits an RK number (integer flag, value shifted by 2).
void TXls2_4RecordLoader::RebuildBiff2Integer() {
  NeedOld(9);
  const unsigned char* d = OldData();
  out_.assign(d, d + 4);
  Put16(Biff2CellXF());
  const uint32_t rk = (uint32_t{biff::Get16(d + 7)} << 2) | 0x02u;
  Put16(rk & 0xFFFF);
  Put16(rk >> 16);
  Replace(id::kRk);
}

// BIFF2 FORMULA: result (8) and options (1) from offset 7, length (1) at 16, tokens from 17.
void TXls2_4RecordLoader::RebuildBiff2Formula() {
  NeedOld(17);
  const unsigned char* d = OldData();
  const unsigned xf = Biff2CellXF();
  out_.assign(d, d + 4);
  Put16(xf);
  out_.insert(out_.end(), d + 7, d + 15);
  Put16(d[15]);
  out_.insert(out_.end(), 4, 0);
  AppendFormula(16, 1, 17, CellCodePage(xf));
  Replace(id::kFormula2);
}

void TXls2_4RecordLoader::RebuildXF() {
  const unsigned char* d = OldData();
  unsigned font = 0, format = 0, typeWord = 0, alignment = 0;
  switch (reader_.Id()) {
    case id::kXF2:  // font, reserved, format in bits 0-5, alignment in bits 0-2
      NeedOld(4);
      font = d[0];
      format = d[2] & 0x3Fu;
      alignment = d[3] & 0x07u;
      break;
    case id::kXF3:  // font, format, type and protection (1), used attributes, alignment and parent (2)
      NeedOld(6);
      font = d[0];
      format = d[1];
      typeWord = (d[2] & 0x07u) | (biff::Get16(d + 4) & 0xFFF0u);
      alignment = d[4] & 0x07u;
      break;
    default:  // BIFF4: font, format, type, protection and parent (2), alignment
      NeedOld(5);
      font = d[0];
      format = d[1];
      typeWord = biff::Get16(d + 2);
      alignment = d[4] & 0x77u;
      break;
  }
  NoteXFFont(font);
  out_.clear();
  Put16(font);
  Put16(format);
  Put16(typeWord);
  out_.push_back(static_cast<unsigned char>(alignment));
  out_.resize(20, 0);
  Replace(id::kXF);
}

void TXls2_4RecordLoader::RebuildFont() {
  const unsigned char* d = OldData();
  const bool biff2 = reader_.Id() == id::kFont2;
  const size_t nameAt = biff2 ? 4 : 6;
  NeedOld(nameAt + 1);
  NeedOld(nameAt + 1 + d[nameAt]);
  const unsigned flags = biff::Get16(d + 2);
  const unsigned color = biff2 ? 0x7FFF : biff::Get16(d + 4);
  PutFont(biff::Get16(d), flags & 0x0E, color, (flags & 0x01) ? 700 : 400, 0, d + nameAt + 1, d[nameAt]);
}

// NAME: BIFF2 has two option bytes, a keyboard shortcut, then one-byte lengths of the name and the formula;
// BIFF3 and BIFF4 have a two-byte options word and formula length. Neither has a sheet or texts.
void TXls2_4RecordLoader::RebuildName() {
  const unsigned char* d = OldData();
  const bool biff2 = reader_.Id() == id::kName2;
  NeedOld(biff2 ? 5 : 6);
  const unsigned options = biff2 ? d[0] : biff::Get16(d);
  const size_t nameLength = d[3];
  const size_t cce = biff2 ? d[4] : biff::Get16(d + 4);
  const size_t nameAt = biff2 ? 5 : 6;
  unsigned char header[14] = {};
  header[2] = d[2];  // keyboard shortcut
  PutName(options, header, nameAt, nameLength, nameAt + nameLength, cce);
}

// BIFF2 TABLE: range (6), options (1), a reserved byte, then the input cells as in BIFF8.
void TXls2_4RecordLoader::RebuildBiff2Table() {
  NeedOld(7);
  const unsigned char* d = OldData();
  out_.assign(d, d + 6);
  Put16(d[6]);
  for (size_t i = 8; i < 16; ++i) out_.push_back(i < OldLength() ? d[i] : 0);
  Replace(id::kTable);
}

}  // namespace tabulix
