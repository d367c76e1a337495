#include "Importer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "BatchIsolation.h"
#include "BatchSender.h"
#include "CellConversion.h"
#include "ColumnLetters.h"
#include "DisplayedFields.h"
#include "DisplayedText.h"
#include "Exceptions.h"
#include "MappingFile.h"
#include "RejectFile.h"
#include "ResumeState.h"
#include "SheetRows.h"
#include "TableCreation.h"
#include "TableName.h"
#include "Workbook.h"

namespace xlimport {

using data::TFieldType;

std::string ImportFinishedText(std::size_t rows) {
  return "数据导入完成，共[" + std::to_string(rows) + "行]";
}

std::string UndecodableFormulasText(int cells) {
  return "无法解析公式的单元格共[" + std::to_string(cells) + "个]，已使用其保存的计算结果";
}

std::string UndecodableFormulasWarning(int cells) {
  return "warning: " + std::to_string(cells) + (cells == 1 ? " formula cell" : " formula cells") +
         " could not be decoded; the cached results are used";
}

std::string ImportCountsText(const TImportCounts& counts) {
  return "行数：读取[" + std::to_string(counts.Read) + "]，提交[" + std::to_string(counts.Committed) +
         "]，拒绝[" + std::to_string(counts.Rejected) + "]，未处理[" + std::to_string(counts.NotReached) +
         "]";
}

std::string ImportCancelledText(int lastCommittedRow) {
  return "数据导入已取消，最后提交的工作表行[" + std::to_string(lastCommittedRow) + "]";
}

std::string ResumeHintText(int nextRow) {
  return "继续导入请选择“继续”（命令行：--resume），从工作表第[" + std::to_string(nextRow) + "]行开始";
}

std::string ResumingText(int firstRow) {
  return "继续导入，从工作表第[" + std::to_string(firstRow) + "]行开始";
}

std::string TooManyRejectsText(std::size_t maxRejects) {
  return "拒绝的行超过上限[" + std::to_string(maxRejects) + "行]";
}

std::string RowsCommittedBeforeFailureText(std::size_t rows) {
  return "失败批次之前已提交[" + std::to_string(rows) + "行]";
}

namespace {

std::string Trim(const std::string& text) {
  return std::string(TrimControls(text));
}

// Upper case for the ASCII letters a to z only; every other character stays.
std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class TBusyScope {
 public:
  explicit TBusyScope(IImporterHost& host) : host_(host) { host_.SetBusy(true); }
  ~TBusyScope() { End(); }
  void End() {
    if (busy_) host_.SetBusy(false);
    busy_ = false;
  }

 private:
  IImporterHost& host_;
  bool busy_ = true;
};

}  // namespace

TImporter::TImporter(IImporterHost& host)
    : host_(host),
      xls_(std::make_unique<tabulix::TXlsFile>(false)),
      db_(std::make_unique<data::TUniConnection>()),
      qryTable_(std::make_unique<data::TUniQuery>()),
      qryExec_(std::make_unique<data::TUniQuery>()) {
  xls_->Encryption.OnPassword = [this](tabulix::TOnPasswordEventArgs& args) {
    args.Cancel = !host_.AskWorkbookPassword(args.FileName, args.Attempt, args.Password);
  };
  // An importer reads values: a formula it cannot decode still has the value the file saved for it.
  xls_->IgnoreInvalidFormulas = true;
}

TImporter::~TImporter() {
  qryExec_.reset();
  qryTable_.reset();
  db_.reset();
  xls_.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Workbook and sheet

void TImporter::OpenWorkbook(const std::string& fileName) {
  TBusyScope busy(host_);
  sheetNames_.clear();
  selectedSheet_ = -1;
  wholeWorkbook_.reset();
  // The password the host gives is kept for loading the same workbook again (WholeWorkbook); it is never
  // logged or shown.
  std::string given;
  auto ask = xls_->Encryption.OnPassword;
  if (ask)
    xls_->Encryption.OnPassword = [&ask, &given](tabulix::TOnPasswordEventArgs& args) {
      ask(args);
      if (!args.Cancel) given = args.Password;
    };
  xls_->VirtualMode = StreamRows;
  try {
    xls_->Open(fileName);
  } catch (...) {
    xls_->Encryption.OnPassword = std::move(ask);
    throw;
  }
  xls_->Encryption.OnPassword = std::move(ask);
  openPassword_ = std::move(given);
  streamed_ = StreamRows;
  ShowOpenedWorkbook(fileName);
}

void TImporter::WorkbookOpened(const std::string& fileName) {
  wholeWorkbook_.reset();
  openPassword_.clear();
  streamed_ = false;
  ShowOpenedWorkbook(fileName);
}

void TImporter::ShowOpenedWorkbook(const std::string& fileName) {
  sheetNames_.clear();
  selectedSheet_ = -1;
  canStream_.assign(static_cast<size_t>(xls_->SheetCount()) + 1, -1);
  provisionalPreview_ = 0;
  scannedShapes_.reset();
  Log(logtext::kWorkbookLoaded + fileName);
  // A streamed workbook has read no cell yet: the import counts the formulas it could not decode.
  undecodableFormulas_ = streamed_ ? 0 : xls_->UndecodableFormulaCount();
  if (undecodableFormulas_ > 0) Log(UndecodableFormulasText(undecodableFormulas_));
  for (int i = 1; i <= xls_->SheetCount(); ++i) sheetNames_.push_back(xls_->GetSheetName(i));
  if (!sheetNames_.empty()) SelectSheet(0);
}

void TImporter::SelectSheet(int index) {
  selectedSheet_ = index >= 0 && index < static_cast<int>(sheetNames_.size()) ? index : -1;
  provisionalPreview_ = 0;
  if (selectedSheet_ < 0) return;
  xls_->SetActiveSheet(selectedSheet_ + 1);
  if (streamed_) {
    PreviewStreamedSheet(selectedSheet_ + 1);
    return;
  }
  if (xls_->RowCount() == 0) return;
  ClearMappedColumns();
  // The header runs to its last cell with a text: blank cells before it keep their columns.
  int n = 0;
  for (int index = 1; index <= xls_->CellCountInRow(1); ++index) {
    int xf = -1;
    if (!TrimControls(tabulix::ToString(xls_->GetCellValueIndexed(1, index, xf))).empty())
      n = std::max(n, xls_->ColFromIndex(1, index));
  }
  sgExcel.SetRowCount(n + 1);
  const std::unique_ptr<tabulix::TDisplayedText> shown = DisplayedPreview();
  for (int i = 0; i < n; ++i) {
    sgExcel.SetCell(0, i + 1, IndexToColumnLetters(i));
    // Any kind of header cell shows its text form; numbers, dates and formulas are headers too.
    int xf = -1;
    const tabulix::TCellValue value = xls_->GetCellValue(1, i + 1, xf);
    sgExcel.SetCell(1, i + 1, shown ? shown->Text(value, xf) : tabulix::ToString(value));
  }
}

std::unique_ptr<tabulix::TDisplayedText> TImporter::DisplayedPreview() const {
  if (TextMode != TTextMode::Displayed) return nullptr;
  return std::make_unique<tabulix::TDisplayedText>(xls_->Workbook().Globals);
}

void TImporter::ClearMappedColumns() {
  for (int r = 1; r < sgMapping.RowCount(); ++r) {
    sgMapping.SetCell(0, r, "");
    sgMapping.SetCell(1, r, "");
  }
}

namespace {

// The cells of worksheet row 1, read until a cell of a later row comes (or to the sheet's end).
class THeaderRowReader final : public tabulix::IVirtualCellReader {
 public:
  explicit THeaderRowReader(bool stopAfterRow1) : stopAfterRow1_(stopAfterRow1) {}
  bool ReadRow(int, int) override {
    AnyRow = true;
    return true;
  }
  bool ReadCell(const tabulix::TVirtualCell& cell) override {
    AnyRow = true;
    if (cell.Row == 1) {
      Cells[cell.Column] = *cell.Value;  // a cell met twice keeps its last value, as a loaded sheet does
      XFs[cell.Column] = cell.XF;
      return true;
    }
    LaterRowMet = true;
    return !stopAfterRow1_;
  }
  std::map<int, tabulix::TCellValue> Cells;  // by 1-based column
  std::map<int, int> XFs;                    // their cell formats
  bool AnyRow = false;
  bool LaterRowMet = false;

 private:
  bool stopAfterRow1_;
};

// A streamed workbook refuses a file changed since the open (error 142) before handing on any cell.
void RefuseChangedFile(tabulix::TXlsFile& streamed, int sheet) {
  struct TNothing final : tabulix::IVirtualCellReader {
    bool ReadCell(const tabulix::TVirtualCell&) override { return false; }
    bool ReadRow(int, int) override { return false; }
  } nothing;
  streamed.ReadSheetCells(sheet, nothing, 1, 0);
}

}  // namespace

void TImporter::PreviewStreamedSheet(int sheet) {
  // Row 1 is complete when a cell of a later row comes, unless the rows are stored out of order (some
  // writers store a sheet column by column): then the whole sheet is read for the cells of row 1. The row
  // order found here is kept for the import.
  THeaderRowReader header(true);
  xls_->ReadSheetCells(sheet, header, 1, 0);
  const bool orderUnknown = static_cast<size_t>(sheet) >= canStream_.size() || canStream_[sheet] < 0;
  if (header.LaterRowMet && orderUnknown && OverlapRowOrderScan && !CanStreamSheet) {
    provisionalPreview_ = sheet;  // the import scans the row order alongside its first batches
  } else if (header.LaterRowMet && !SheetCanStream(sheet)) {
    header = THeaderRowReader(false);
    xls_->ReadSheetCells(sheet, header, 1, 1);
  }
  if (!header.AnyRow) return;
  ClearMappedColumns();
  // The header runs to its last cell with a text: blank cells before it keep their columns.
  int n = 0;
  for (const auto& [column, value] : header.Cells)
    if (!TrimControls(tabulix::ToString(value)).empty()) n = std::max(n, column);
  sgExcel.SetRowCount(n + 1);
  const tabulix::TCellValue empty;
  const std::unique_ptr<tabulix::TDisplayedText> shown = DisplayedPreview();
  for (int i = 0; i < n; ++i) {
    sgExcel.SetCell(0, i + 1, IndexToColumnLetters(i));
    const auto found = header.Cells.find(i + 1);
    const tabulix::TCellValue& value = found != header.Cells.end() ? found->second : empty;
    sgExcel.SetCell(1, i + 1, shown ? shown->Text(value, header.XFs[i + 1]) : tabulix::ToString(value));
  }
}

bool TImporter::SheetCanStream(int sheet) {
  if (static_cast<size_t>(sheet) >= canStream_.size()) canStream_.resize(static_cast<size_t>(sheet) + 1, -1);
  signed char& known = canStream_[static_cast<size_t>(sheet)];
  if (known < 0) {
    if (CanStreamSheet) {
      known = CanStreamSheet(*xls_, sheet) ? 1 : 0;
    } else if (CreateMissingTable) {
      // The table may have to be made: the column types come from the same reading of the sheet.
      tabulix::TSheetCellShapesRequest shapes;
      KindRows(shapes.FirstRow, shapes.EndRow);
      known = xls_->SheetRowsAscending(sheet, &shapes) ? 1 : 0;
      scannedShapes_.emplace(sheet, std::move(shapes));
    } else {
      known = xls_->SheetRowsAscending(sheet) ? 1 : 0;
    }
  }
  if (provisionalPreview_ == sheet) SettleProvisionalPreview(sheet);
  return canStream_[static_cast<size_t>(sheet)] == 1;
}

void TImporter::SettleProvisionalPreview(int sheet) {
  provisionalPreview_ = 0;
  if (canStream_[static_cast<size_t>(sheet)] == 1 || selectedSheet_ + 1 != sheet) return;
  // Cells of row 1 may come after later rows: the preview of a full read, and the mapping made on it as it
  // would have been made had the preview been so from the start.
  const TStringGrid mapping = sgMapping;
  PreviewStreamedSheet(sheet);
  if (mappedByName_)
    MatchByName();
  else
    sgMapping = mapping;
  rerunImport_ = true;
}

std::future<int> TImporter::StartRowOrderScan(int sheet) {
  // The scan reads through a workbook object of its own: the open one is read by the import meanwhile.
  // It asks nobody for a password; when its open fails, the import runs again with the verdict found in the
  // open workbook.
  std::unique_ptr<tabulix::TXlsFile> file = SecondWorkbook();
  file->VirtualMode = true;
  file->Encryption.OnPassword = nullptr;
  return std::async(
      std::launch::async,
      [file = std::move(file), fileName = xls_->FileName(), sheet, starting = RowOrderScanStarting]() -> int {
        if (starting) starting();
#if defined(__linux__)
        // Behind the import's own reading and the database: the scan takes the time they leave.
        // The thread's inflating helper inherits this.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
        file->Open(fileName);
        return file->SheetRowsAscending(sheet) ? 1 : 0;
      });
}

bool TImporter::TakeRowOrderVerdict(std::future<int>& scan, int sheet) {
  signed char& known = canStream_[static_cast<size_t>(sheet)];
  if (scan.valid()) {
    try {
      const int verdict = scan.get();
      if (known < 0) known = static_cast<signed char>(verdict);
    } catch (const std::exception&) {
      // Not lost: the import runs again, and SheetCanStream then scans the open workbook and reports what
      // fails there.
    }
  }
  if (known == 1 && provisionalPreview_ == sheet) provisionalPreview_ = 0;  // the preview stands
  return known == 1;
}

void TImporter::KindRows(int& firstRow, int& endRow) const {
  firstRow = std::max(StartRow, 1);
  endRow = EndRow >= firstRow ? EndRow : 0;
}

bool TImporter::ScannedShapes(int sheet, int firstRow, int endRow, tabulix::TSheetCellShapes& shapes) {
  if (scannedShapes_ && scannedShapes_->first == sheet && scannedShapes_->second.FirstRow == firstRow &&
      scannedShapes_->second.EndRow == endRow) {
    if (!scannedShapes_->second.Known) return false;
    // Kinds scanned earlier are of the file as it was then: a changed file is refused here, as reading its
    // cells now would.
    RefuseChangedFile(*xls_, sheet);
    shapes = scannedShapes_->second.Shapes;
    return true;
  }
  return xls_->SheetCellShapes(sheet, firstRow, endRow, shapes);
}

std::unique_ptr<tabulix::TXlsFile> TImporter::SecondWorkbook() const {
  auto file = std::make_unique<tabulix::TXlsFile>(false);
  file->FormulaReferenceStyle = xls_->FormulaReferenceStyle;
  file->IgnoreFormulaText = xls_->IgnoreFormulaText;
  file->ErrorActions = xls_->ErrorActions;
  file->RecoverDamagedContent = xls_->RecoverDamagedContent;
  file->IgnoreInvalidFormulas = xls_->IgnoreInvalidFormulas;
  file->Encryption = xls_->Encryption;
  file->Text = xls_->Text;
  if (!openPassword_.empty()) file->Encryption.ReadPassword = openPassword_;
  return file;
}

tabulix::TXlsFile& TImporter::WholeWorkbook() {
  if (!wholeWorkbook_) {
    std::unique_ptr<tabulix::TXlsFile> whole = SecondWorkbook();
    whole->Open(xls_->FileName());
    // What was loaded must be the file that was opened.
    RefuseChangedFile(*xls_, xls_->ActiveSheet());
    wholeWorkbook_ = std::move(whole);
  }
  wholeWorkbook_->SetActiveSheet(xls_->ActiveSheet());
  return *wholeWorkbook_;
}

// ---------------------------------------------------------------------------------------------------------
// Connection

bool TImporter::ProviderChanged(const std::string& provider) {
  sgMapping.SetCell(2, 0, provider);
  return provider != "Oracle";
}

bool TImporter::Connect(const TConnectionSettings& settings) {
  createdTable_ = false;
  if (settings.Provider.empty()) {
    Log(logtext::kChooseProvider);
    return false;
  }
  const std::string& provider = settings.Provider;
  std::string server = settings.Server;
  int port = 0;
  tableName_ = Trim(settings.TableName);
  const bool embedded = provider == "SQLite";  // a file: no credentials, no server
  if ((!embedded && (settings.Username.empty() || settings.Password.empty() || server.empty())) ||
      tableName_.empty()) {
    Log(logtext::kEnterCredentials);
    return false;
  }
  const bool needsDatabase =
      provider == "MySQL" || provider == "SQL Server" || provider == "PostgreSQL" || embedded;
  if (needsDatabase && settings.Database.empty()) {
    Log(logtext::kEnterDatabase);
    return false;
  }
  if (!IsValidTableName(tableName_, provider)) {
    Log(logtext::kInvalidTableName + tabulix::QuoteFileText(tableName_));
    return false;
  }
  if (provider != "Oracle") {
    if (const auto colon = server.find(':'); colon != std::string::npos) {
      long long value = 0;
      if (ParseInteger(server.substr(colon + 1), value, 1, 65535)) port = static_cast<int>(value);
      server.erase(colon);
    }
  }

  try {
    qryTable_->Close();
    db_->Close();
    db_->AutoCommit = true;
    db_->ProviderName = provider;
    db_->LoginPrompt = false;
    db_->SpecificOptions.clear();
    if (provider == "Oracle") db_->SpecificOptions["Oracle.Direct"] = "True";
    if (embedded && CreateMissingTable) db_->SpecificOptions["SQLite.CreateDatabase"] = "True";
    db_->Username = settings.Username;
    db_->Password = settings.Password;
    db_->Server = server;
    db_->Port = port;  // 0: the provider's default port, also after an earlier connection with a port
    db_->Database = provider == "Oracle" ? std::string() : settings.Database;
    db_->Connect();
    Log(logtext::kConnected);
  } catch (const std::exception& e) {
    Log(logtext::kConnectFailed + tabulix::QuoteFileText(e.what()));
    return false;
  }

  try {
    qryTable_->SetConnection(db_.get());
    qryTable_->Close();
    qryTable_->ClearSQL();
    qryTable_->SetSQL("SELECT * FROM " + tableName_ + " WHERE 1=2");
    try {
      qryTable_->Open();
    } catch (const std::exception&) {
      if (!CreateMissingTable) throw;
      CreateTableFromHeader(provider);
      qryTable_->Open();
    }
    FillMappingFromProbe(provider);
  } catch (const std::exception& e) {
    Log(logtext::kProbeFailed + tabulix::QuoteFileText(e.what()));
    return false;
  }
  return true;
}

void TImporter::FillMappingFromProbe(const std::string& provider) {
  mappedByName_ = false;
  const auto& fields = qryTable_->Fields();
  sgMapping.SetRowCount(static_cast<int>(fields.size()) + 1);
  sgMapping.SetCell(2, 0, provider);
  for (size_t i = 0; i < fields.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    sgMapping.SetCell(0, r, "");
    sgMapping.SetCell(1, r, "");
    sgMapping.SetCell(2, r, fields[i].FieldName);
    sgMapping.SetCell(3, r, std::string(data::FieldTypeName(fields[i].DataType)));
  }
  if (createdTable_) {
    // The table was made from the header preview, column by column: field i comes from preview row i.
    for (int r = 1; r < sgMapping.RowCount() && r < sgExcel.RowCount(); ++r) {
      sgMapping.SetCell(0, r, sgExcel.Cell(0, r));
      sgMapping.SetCell(1, r, sgExcel.Cell(1, r));
    }
  }
}

void TImporter::CreateTableFromHeader(const std::string& provider) {
  // The table is made from the preview a full read gives.
  if (provisionalPreview_ > 0) SheetCanStream(provisionalPreview_);
  if (selectedSheet_ < 0 || sgExcel.RowCount() < 2)
    throw std::runtime_error("the table does not exist and there is no header row to create it from");
  // The types come from the rows the import will send.
  int first = 1, endRow = 0;
  KindRows(first, endRow);
  const std::vector<int> columns = PreviewColumns(sgExcel);
  const TTextCellKinds textKinds{xls_->FileFormat() == tabulix::TFileFormats::Text, DateFormats};
  // Codes (numbers formatted with leading zeros, or as text) get a text column when they go in as shown.
  const bool codesAsText = TextMode == TTextMode::Displayed;
  std::vector<TColumnKind> kinds;
  if (streamed_ && SheetCanStream(selectedSheet_ + 1)) {
    tabulix::TSheetCellShapes shapes;
    std::optional<std::vector<TColumnKind>> scanned;
    if (ScannedShapes(selectedSheet_ + 1, first, endRow, shapes))
      scanned = ColumnKindsOfShapes(*xls_, shapes, columns, codesAsText);
    kinds = scanned ? std::move(*scanned)
                    : ReadColumnKinds(*xls_, selectedSheet_ + 1, columns, first, endRow, codesAsText,
                                     &textKinds);
  } else {
    const tabulix::TXlsFile& xls = streamed_ ? WholeWorkbook() : *xls_;
    const int rows = xls.RowCount();
    const int last = EndRow <= 0 || EndRow > rows || EndRow < first ? rows : EndRow;
    for (int column : columns)
      kinds.push_back(InferColumnKind(xls, column, first, last, codesAsText, &textKinds));
  }
  const std::string sql = CreateTableStatement(kinds, sgExcel, *db_, provider, tableName_);
  db_->ExecSQL(sql);
  createdTable_ = true;
  Log(logtext::kTableCreated + sql);
}

// ---------------------------------------------------------------------------------------------------------
// Mapping

void TImporter::ExcelDblClick() {
  if (sgExcel.Row < 1 || sgMapping.Row < 1) return;
  mappedByName_ = false;
  sgMapping.SetCell(0, sgMapping.Row, sgExcel.Cell(0, sgExcel.Row));
  sgMapping.SetCell(1, sgMapping.Row, sgExcel.Cell(1, sgExcel.Row));
}

void TImporter::MappingDblClick() {
  if (sgMapping.Row < 0 || sgMapping.Row >= sgMapping.RowCount()) return;
  mappedByName_ = false;
  sgMapping.SetCell(0, sgMapping.Row, "");
  sgMapping.SetCell(1, sgMapping.Row, "");
}

void TImporter::MatchByName() {
  for (int r = 1; r < sgMapping.RowCount(); ++r) {
    const std::string field = AsciiUpper(sgMapping.Cell(2, r));
    for (int k = 1; k < sgExcel.RowCount(); ++k) {
      if (AsciiUpper(sgExcel.Cell(1, k)) == field) {
        sgMapping.SetCell(0, r, sgExcel.Cell(0, k));
        sgMapping.SetCell(1, r, sgExcel.Cell(1, k));
        break;
      }
    }
  }
  mappedByName_ = true;
}

bool TImporter::CanSaveOrLoadMapping() const {
  return selectedSheet_ >= 0 && qryTable_->Active() && sgMapping.RowCount() > 1;
}

void TImporter::SaveMapping(const std::string& fileName) {
  if (!CanSaveOrLoadMapping()) return;
  // Options other than the defaults are saved with the mapping; with the defaults the file holds the rows
  // only, as files always did, so that earlier versions read it too.
  const TMappingOptions options{OnError, MaxRejects, TextMode, DisplayedFields};
  SaveMappingFile(fileName, sgMapping,
                  options == TMappingOptions{} ? std::nullopt : std::optional<TMappingOptions>(options));
  Log(logtext::kMappingSaved + fileName);
}

bool TImporter::LoadMapping(const std::string& fileName) {
  if (!CanSaveOrLoadMapping()) return false;
  mappedByName_ = false;
  // Fills the grid row by row; a null element ends the load with a log line, as an unreadable row does.
  auto fill = [&](const TMappingFileContent& content, size_t elementCount) -> bool {
    sgMapping.SetRowCount(static_cast<int>(elementCount) + 1);
    for (size_t i = 0; i < content.Rows.size(); ++i) {
      if (!content.Rows[i]) {
        Log(logtext::kInvalidMappingFile + fileName);
        return false;
      }
      const auto& items = *content.Rows[i];
      for (size_t j = 0; j < items.size() && static_cast<int>(j) < sgMapping.ColCount(); ++j)
        sgMapping.SetCell(static_cast<int>(j), static_cast<int>(i) + 1, items[j]);
    }
    return true;
  };
  std::optional<TMappingFileContent> content;
  try {
    content = LoadMappingFile(fileName);
  } catch (const EMappingFileError& e) {
    // The rows before the broken element are already in the grid when the failure is shown.
    if (e.RootWasArray && !fill(e.Partial, e.ElementCount)) return false;
    throw;
  }
  if (!content) {
    Log(logtext::kInvalidMappingFile + fileName);
    return false;
  }
  // The options saved with the mapping apply once every row has loaded; a file without them keeps the
  // options as they are.
  if (!fill(*content, content->Rows.size())) return false;
  if (content->Options) {
    OnError = content->Options->OnError;
    MaxRejects = content->Options->MaxRejects;
    TextMode = content->Options->Text;
    DisplayedFields = content->Options->DisplayedFields;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Import

namespace {

// Where the import is; the text only appears inside a failure line. Cells are described lazily: building the
// text for every cell would cost more than converting it.
struct TStage {
  enum { Prepare, Loop, Cell, Execute, Finished } Step = Prepare;
  int Row = 0;
  int Column = 0;  // 1-based
  tabulix::TCellValueType Kind = tabulix::TCellValueType::Empty;
  TFieldType Type = data::ftUnknown;

  std::string Text() const {
    switch (Step) {
      case Prepare:
        return "Prepare";
      case Loop:
        return "Loop";
      case Execute:
        return "Execute";
      case Finished:
        return "Finished";
      case Cell:
        break;
    }
    return std::to_string(Row) + "," + IndexToColumnLetters(Column - 1) + "," +
           tabulix::CellValueTypeName(Kind) + "->" + std::string(data::FieldTypeFullName(Type));
  }
};

class TProgressScope {
 public:
  TProgressScope(IImportProgress* progress, std::size_t total) : progress_(progress) {
    if (progress_) progress_->Start(total);
  }
  ~TProgressScope() { End(); }
  void TotalKnown(std::size_t total) {
    if (progress_) progress_->TotalKnown(total);
  }
  void End() {
    if (progress_) progress_->End();
    progress_ = nullptr;
  }
  bool Update(std::size_t done) { return !progress_ || progress_->Update(done); }

 private:
  IImportProgress* progress_;
};

// What an import run does with bad rows, and what it tells after each committed batch.
struct TRunSettings {
  TErrorPolicy OnError = TErrorPolicy::Stop;
  std::size_t MaxRejects = 0;                         // 0: no cap
  TRejectFile* Rejects = nullptr;                     // needed with Skip
  int FirstRow = 0;                                   // the first worksheet row of the range
  std::function<void(int handledThrough)> BatchDone;  // after each batch, with the last row it handled
  // Set while the sheet's row order is still being scanned: whether the verdict is in (without waiting), and
  // the verdict (waiting for it). Until then the batches are held in one transaction.
  std::function<bool()> VerdictReady;
  std::function<bool()> RowsAscend;
  std::vector<std::string> DateFormats;  // for text cells bound to date-time fields
};

// A cell of a sent batch, kept for the reject file in case the database refuses its row: numbers and strings
// (nearly every cell) as they are, other kinds already as text. A whole cell value costs too much to copy.
struct TKeptCell {
  tabulix::TCellValueType Kind = tabulix::TCellValueType::Empty;
  double Number = 0;
  std::string Text;

  void Keep(const tabulix::TCellValue& value) {
    using tabulix::TCellValueType;
    Kind = value.Kind;
    if (value.Kind == TCellValueType::Number || value.Kind == TCellValueType::DateTime) {
      Number = value.Number;
    } else if (value.Kind == TCellValueType::StringValue && value.IsString()) {
      Text.assign(value.Text.Value);
    } else if (value.Kind != TCellValueType::Empty) {
      Kind = TCellValueType::Error;  // any kind shown by its text
      Text = tabulix::ToString(value);
    }
  }
  // The text the preview shows for the cell.
  std::string Shown() const {
    using tabulix::TCellValue;
    using tabulix::TCellValueType;
    switch (Kind) {
      case TCellValueType::Number:
        return tabulix::ToString(TCellValue::MakeNumber(Number));
      case TCellValueType::DateTime:
        return tabulix::ToString(TCellValue::MakeDateTime(Number));
      case TCellValueType::StringValue:
        return tabulix::ToString(TCellValue::MakeString(Text));
      case TCellValueType::Empty:
        return tabulix::ToString(TCellValue());
      default:
        return Text;
    }
  }
};

// A row for the reject file.
struct TPendingReject {
  int Row = 0;
  std::string Column;  // letters of the failing cell; empty when the database refused the row
  std::vector<std::string> Cells;
  std::string Message;
};

// Thrown when a cancel request is met; the import then ends with the cancel lines instead of a failure.
class TImportCancelled : public std::runtime_error {
 public:
  TImportCancelled() : std::runtime_error("the import was cancelled") {}
};

// Thrown when the row-order scan finds, while batches are held, that the rows do not ascend: the held batches
// are rolled back and the import runs again the way such a sheet is read.
class TRowOrderRestart : public std::runtime_error {
 public:
  TRowOrderRestart() : std::runtime_error("the rows of the sheet are not stored in order") {}
};

// One press of the import once it has rows to send: the INSERT statement, the rows converted into batches,
// the batches sent, and the closing or failure lines. Rows come in worksheet order through AddRow.
class TImportRun {
 public:
  TImportRun(IImporterHost& host, data::TUniConnection& db, data::TUniQuery& qryTable,
             data::TUniQuery& qryExec, std::string tableName, int batchSize, std::size_t& rowsCommitted,
             const std::atomic<bool>& cancelRequested, TRunSettings settings)
      : host_(host),
        db_(db),
        qryTable_(qryTable),
        qryExec_(qryExec),
        tableName_(std::move(tableName)),
        batchSize_(batchSize),
        rowsCommitted_(rowsCommitted),
        cancelRequested_(cancelRequested),
        settings_(std::move(settings)),
        skip_(settings_.OnError == TErrorPolicy::Skip),
        params_(qryExec.Params()) {}

  // Statement and parameter types, then the progress display with the number of rows known so far.
  void Prepare(const std::vector<std::string>& names, double dateShift, IImportProgress* progress,
               std::size_t total) {
    // The statement names each field as the probe query reports it, quoted for the database, so names taken
    // from a mapping file never reach the SQL text unchecked.
    stage_.Step = TStage::Prepare;
    qryExec_.Close();
    qryExec_.SetConnection(&db_);
    qryExec_.Close();
    qryExec_.ClearSQL();
    std::string sql = "INSERT INTO " + tableName_ + "(";
    // A field takes one value a row: a mapping (from a file) that names one twice is refused, which also
    // holds the statement to the table's fields.
    std::unordered_set<const data::TField*> named;
    for (size_t p = 0; p < names.size(); ++p) {
      const data::TField* field = qryTable_.FindField(names[p]);
      if (!field) throw data::EDatabaseError("Field '" + tabulix::QuoteFileText(names[p]) + "' not found");
      if (!named.insert(field).second)
        throw data::EDatabaseError("Field '" + tabulix::QuoteFileText(field->FieldName) +
                                   "' is mapped more than once");
      types_.push_back(field->DataType);
      sql += db_.QuoteIdentifier(field->FieldName) + ",";
    }
    sql.back() = ')';
    sql += " VALUES (";
    for (size_t p = 0; p < names.size(); ++p) sql += ":P" + std::to_string(p) + ",";
    sql.back() = ')';
    qryExec_.SetSQL(sql);
    for (size_t p = 0; p < types_.size(); ++p) params_[p].DataType = types_[p];
    spare_ = params_;
    due_ = params_;
    dateShift_ = dateShift;
    bound_ = total;
    if (settings_.VerdictReady) {
      holding_ = true;
      db_.AutoCommit = false;
      SettleHeld(false);
    }
    stage_.Step = TStage::Loop;
    progress_.emplace(progress, total);
  }

  // Converts worksheet row `row` into the next element of the batch being filled; cellOf(p) gives the cell
  // of field p (valid until the next call). A full batch is sent. With Skip, a row with a cell that cannot be
  // converted goes to the reject file instead.
  // Text fields that take the displayed text of numbers, dates and booleans (TImporter::TextMode).
  void ShowTexts(const tabulix::TWorkbookGlobals& globals, const std::vector<std::string>& names, bool all,
                 const std::vector<std::string>& chosen) {
    displayed_.Prepare(globals, names, types_, all, chosen);
  }

  // xfOf(p) gives the cell format of the cell cellOf(p) gave last.
  template <typename CellOf, typename XfOf>
  void AddRow(int row, const std::vector<int>& columns, CellOf&& cellOf, XfOf&& xfOf) {
    if (hasDue_ && sender_.Finished()) SendDueBetweenRows();
    if (cancelRequested_.load(std::memory_order_relaxed)) throw TImportCancelled();
    ++read_;
    const std::size_t fields = types_.size();
    if (filled_ == 0) {
      // The last batch of a known number of rows gets only the elements it needs.
      std::size_t n = static_cast<std::size_t>(batchSize_);
      if (bound_ > 0) n = std::min(n, std::max<std::size_t>(bound_ - rowsAdded_, 1));
      // Every field of each row sent is set below: no need to make the elements NULL first.
      spare_.ResizeValues(n);
      if (skip_) {
        filling_.Rows.clear();
        filling_.Cells.resize(n * fields);
      }
    }
    const auto j = static_cast<std::size_t>(filled_);
    for (size_t p = 0; p < fields; ++p) {
      // The stage names a cell once it has been read; a failing read still shows the step before.
      const tabulix::TCellValue& cell = cellOf(p);
      const tabulix::TCellValue& value = displayed_.Any() ? displayed_.ValueFor(p, cell, xfOf(p)) : cell;
      stage_.Step = TStage::Cell;
      stage_.Row = row;
      stage_.Column = columns[p] + 1;
      stage_.Type = types_[p];
      stage_.Kind = value.Kind;
      if (!skip_) {
        ConvertCell(value, types_[p], spare_[p], j, dateShift_, &settings_.DateFormats);
        continue;
      }
      try {
        ConvertCell(value, types_[p], spare_[p], j, dateShift_, &settings_.DateFormats);
      } catch (const std::runtime_error& e) {
        // Written once the batch is settled, so the reject file keeps the worksheet's row order.
        TPendingReject reject{row, IndexToColumnLetters(columns[p]), {}, e.what()};
        for (size_t q = 0; q < fields; ++q) reject.Cells.push_back(tabulix::ToString(cellOf(q)));
        filling_.Unconverted.push_back(std::move(reject));
        filling_.Through = row;
        ++rowsAdded_;
        return;
      }
      filling_.Cells[j * fields + p].Keep(value);
    }
    if (skip_) filling_.Rows.push_back(row);
    filling_.Through = row;
    ++rowsAdded_;
    if (++filled_ == batchSize_) Send();
  }

  void TotalKnown(std::size_t total) {
    bound_ = total;
    progress_->TotalKnown(total);
  }

  // Sends the last batch, waits for it and logs the closing lines.
  void Finish(std::size_t total, int undecodable, TBusyScope& busy) {
    if (filled_ > 0) Send();
    stage_.Step = TStage::Execute;
    if (hasDue_) SendDue();
    FinishRunning();
    SettleHeld(true);
    WriteUnsentRejects();
    CheckRejectCap();
    if (!progress_->Update(rowsCommitted_)) StopRequested();
    progress_->End();  // before the closing log line, so a progress display is finished first
    stage_.Step = TStage::Finished;
    params_.SetValueCount(0);
    if (undecodable > 0) Log(UndecodableFormulasText(undecodable));
    Log(ImportFinishedText(total));
    busy.End();
    Log(logtext::kSeparator);
  }

  // Fail and the caller's handling of a failure come after SendDueBatch.
  void Fail(const std::exception& failure, TBusyScope& busy) {
    if (progress_) progress_->End();
    cancelled_ = dynamic_cast<const TImportCancelled*>(&failure) != nullptr;
    // A batch still running comes first: had the batches run one after another, it would have been
    // committed, or have failed, before this failure was met.
    std::string message = failure.what();
    if (sender_.Running()) {
      try {
        FinishRunning();
      } catch (const std::exception& e) {
        stage_.Step = TStage::Execute;
        message = e.what();
        cancelled_ = false;
      }
    }
    if (params_.Count() > 0) params_.SetValueCount(0);
    // The batch being filled is not reached, its unconvertible rows included: a resumed import reads them
    // again, so each bad row is rejected once.
    filling_.Unconverted.clear();
    dueRows_.Unconverted.clear();
    if (cancelled_) {
      Log(ImportCancelledText(lastCommittedRow_));
      Log(ResumeHintText(handledThrough_ > 0 ? handledThrough_ + 1 : settings_.FirstRow));
    } else {
      Log(logtext::kImportFailed + stage_.Text() + "]" + tabulix::QuoteFileText(message));
      Log(RowsCommittedBeforeFailureText(rowsCommitted_));
    }
    busy.End();
    Log(logtext::kSeparator);
  }

  // A cancel request (true), or the progress asking to stop (StoppedByProgress), ended the run.
  bool Cancelled() const { return cancelled_; }
  bool StoppedByProgress() const { return stoppedByProgress_; }
  std::size_t Read() const { return read_; }
  std::size_t Rejected() const { return rejected_; }
  int LastCommittedRow() const { return lastCommittedRow_; }

  // Batches are held in one transaction until the row-order verdict.
  bool Holding() const { return holding_; }
  // Waits for the batch in flight, if any; false when it failed (its transaction is then rolled back).
  bool DrainRunning() {
    try {
      FinishRunning();
      return true;
    } catch (const std::exception&) {
      return false;  // the caller rolls back and runs the import again, which meets the failure anew
    }
  }
  // The verdict said the rows ascend: the held batches are committed and count as committed.
  void CommitHeld() {
    db_.Commit();
    holding_ = false;
    db_.AutoCommit = true;
    if (heldRows_ == 0) return;
    rowsCommitted_ += heldRows_;
    heldRows_ = 0;
    handledThrough_ = lastCommittedRow_ = heldThrough_;
    if (settings_.BatchDone) settings_.BatchDone(handledThrough_);
  }
  // The held batches are rolled back; nothing of them counts.
  void AbandonHeld() {
    holding_ = false;
    heldRows_ = 0;
    db_.AutoCommit = true;
    db_.Rollback();
  }

  // To be called when a failure is met while the rows are read, before anything else is done about it: a
  // full batch still waiting for the one before it to end (see Send) would have been sent, one after the
  // other, before the rows after it were read. It is sent now, after the batch before it is waited for; what
  // fails on the way is the failure met first, and is thrown instead.
  void SendDueBatch() {
    if (hasDue_) SendDueBetweenRows();
  }

 private:
  // Commits the held batches once the verdict says the rows ascend (waiting for it with wait); throws
  // TRowOrderRestart when they do not.
  void SettleHeld(bool wait) {
    if (!holding_ || (!wait && !settings_.VerdictReady())) return;
    if (!settings_.RowsAscend()) throw TRowOrderRestart();
    CommitHeld();
  }

  void Log(const std::string& message) { host_.WriteLog(message); }

  [[noreturn]] void StopRequested() {
    stoppedByProgress_ = true;
    throw std::runtime_error("the import was stopped");
  }

  void WriteReject(const TPendingReject& reject) {
    if (settings_.Rejects->Add(reject.Row, reject.Column, reject.Cells, reject.Message))
      Log(logtext::kRejectFileOpened + settings_.Rejects->Path());
  }

  // The rows after the last batch that could not be converted.
  void WriteUnsentRejects() {
    rejected_ += filling_.Unconverted.size();
    for (const TPendingReject& reject : filling_.Unconverted) WriteReject(reject);
    filling_.Unconverted.clear();
    if (skip_) settings_.Rejects->Flush();
  }

  void CheckRejectCap() const {
    if (settings_.MaxRejects > 0 && rejected_ > settings_.MaxRejects)
      throw std::runtime_error(TooManyRejectsText(settings_.MaxRejects));
  }

  // While one batch runs in the database on the sender's thread, the rows go on being converted: the next
  // batch, once full, waits as the due batch, and the one after it fills the spare parameter set. The due
  // batch is sent as soon as the running one has ended (AddRow looks at every row); a batch filled while one
  // is still due waits for that. Before a batch is sent, the one before it is finished (committed, counted,
  // reported) and the cancel, the progress and the cap on rejects are asked, so what is committed and logged
  // is what running the batches one after another gives; a failure met while a batch is due is handled as
  // met when it became due (SendDueBatch).
  void Send() {
    stage_.Step = TStage::Execute;
    if (hasDue_) SendDue();
    std::swap(due_, spare_);
    std::swap(dueRows_, filling_);
    dueCount_ = static_cast<std::size_t>(filled_);
    readWhenDue_ = read_;
    filled_ = 0;
    hasDue_ = true;
    if (!sender_.Running() || sender_.Finished()) SendDue();
  }

  // Sends the due batch once the running one has ended (waiting for it). A failure leaves the counts as they
  // were when the batch became due, the rows read since then not counted.
  void SendDue() {
    // The finished batch's BatchDone (the resume state's save, a file replaced on disk that can block for
    // milliseconds) waits until the due batch is on its way: the database would idle through it otherwise.
    bool batchDonePending = false;
    try {
      const bool first = batchesSent_++ == 0;
      batchDonePending = FinishRunning(false);
      SettleHeld(false);
      CheckRejectCap();
      if (!first && !progress_->Update(rowsCommitted_)) StopRequested();
      if (cancelRequested_.load(std::memory_order_relaxed)) throw TImportCancelled();
    } catch (...) {
      if (batchDonePending) ReportBatchDone();
      hasDue_ = false;
      read_ = readWhenDue_;
      throw;
    }
    hasDue_ = false;
    std::swap(params_, due_);
    std::swap(dueRows_, sent_);
    const std::size_t n = dueCount_;
    runningRows_ = n;
    try {
      if (skip_)
        sender_.Start([this, n] { return ExecuteSettingAsideRefused(qryExec_, n); });
      else
        sender_.Start([this, n] {
          qryExec_.Execute(n, 0);
          return std::vector<TRefusedElement>();
        });
    } catch (...) {
      if (batchDonePending) ReportBatchDone();
      throw;
    }
    if (batchDonePending) ReportBatchDone();
  }

  // SendDue while rows are read: the stage stays the row's unless the sending fails.
  void SendDueBetweenRows() {
    const TStage stage = stage_;
    stage_.Step = TStage::Execute;
    SendDue();
    stage_ = stage;
  }

  // Waits for the running batch and counts it. Its BatchDone comes now, or with reportNow false when the
  // caller calls ReportBatchDone (the result says whether one is owed).
  bool FinishRunning(bool reportNow = true) {
    if (!sender_.Running()) return false;
    const std::vector<TRefusedElement> refused = sender_.Wait();
    const std::size_t n = runningRows_;
    runningRows_ = 0;
    if (holding_) {  // never with Skip
      heldRows_ += n;
      heldThrough_ = sent_.Through;
      return false;
    }
    rowsCommitted_ += n - refused.size();
    handledThrough_ = sent_.Through;
    if (!skip_) {
      lastCommittedRow_ = sent_.Through;
    } else {
      // The last element that went in; the refused ones come in element order.
      std::size_t k = refused.size();
      for (std::size_t e = n; e-- > 0;) {
        if (k > 0 && refused[k - 1].Element == e) {
          --k;
          continue;
        }
        lastCommittedRow_ = sent_.Rows[e];
        break;
      }
      // The refused rows and the unconvertible ones, merged in worksheet order.
      rejected_ += refused.size() + sent_.Unconverted.size();
      const std::size_t fields = types_.size();
      TPendingReject refusal;
      refusal.Cells.resize(fields);
      auto unconverted = sent_.Unconverted.begin();
      for (const TRefusedElement& bad : refused) {
        refusal.Row = sent_.Rows[bad.Element];
        for (; unconverted != sent_.Unconverted.end() && unconverted->Row < refusal.Row; ++unconverted)
          WriteReject(*unconverted);
        for (size_t p = 0; p < fields; ++p) refusal.Cells[p] = sent_.Cells[bad.Element * fields + p].Shown();
        refusal.Message = bad.Message;
        WriteReject(refusal);
      }
      for (; unconverted != sent_.Unconverted.end(); ++unconverted) WriteReject(*unconverted);
      sent_.Unconverted.clear();
      settings_.Rejects->Flush();
    }
    if (!reportNow) return settings_.BatchDone != nullptr;
    ReportBatchDone();
    return false;
  }

  void ReportBatchDone() {
    if (settings_.BatchDone) settings_.BatchDone(handledThrough_);
  }

  // The worksheet rows of a batch's elements and, with Skip, their cells, for the reject file.
  struct TBatchRows {
    std::vector<TPendingReject> Unconverted;  // rows read into the batch whose cells could not be converted
    std::vector<int> Rows;                    // with Skip: the worksheet row of each element
    std::vector<TKeptCell> Cells;             // with Skip: the mapped cells of each element, field by field
    int Through = 0;                          // the last worksheet row read into the batch, rejected or not
  };

  IImporterHost& host_;
  data::TUniConnection& db_;
  data::TUniQuery& qryTable_;
  data::TUniQuery& qryExec_;
  std::string tableName_;
  int batchSize_;
  std::size_t& rowsCommitted_;
  const std::atomic<bool>& cancelRequested_;
  TRunSettings settings_;
  bool skip_;
  data::TParams& params_;
  data::TParams spare_;
  data::TParams due_;
  TBatchRows filling_;  // goes with spare_
  TBatchRows dueRows_;  // goes with due_
  TBatchRows sent_;     // goes with params_
  std::vector<TFieldType> types_;
  double dateShift_ = 0;
  TDisplayedFields displayed_;
  TStage stage_;
  std::optional<TProgressScope> progress_;
  std::size_t bound_ = 0;  // the number of rows, or a bound of it; 0: not known
  std::size_t rowsAdded_ = 0;
  int filled_ = 0;  // rows converted into the spare set
  int batchesSent_ = 0;
  bool hasDue_ = false;          // due_ holds a full batch waiting for the running one to end
  std::size_t dueCount_ = 0;     // its rows
  std::size_t readWhenDue_ = 0;  // read_ when it became due
  std::size_t runningRows_ = 0;
  std::size_t read_ = 0;
  std::size_t rejected_ = 0;
  int handledThrough_ = 0;
  int lastCommittedRow_ = 0;
  bool cancelled_ = false;
  bool stoppedByProgress_ = false;
  bool holding_ = false;
  std::size_t heldRows_ = 0;  // rows of the held batches
  int heldThrough_ = 0;       // the last worksheet row of the held batches
  // Last: destroyed first, it waits for a batch still running, which uses the members above.
  TBatchSender sender_;
};

// The counts and outcome of a run that got as far as its first row.
void RecordRun(const TImportRun& run, bool finished, std::size_t committed, TImportCounts& counts,
               TImportOutcome& outcome) {
  counts.Read = run.Read();
  counts.Committed = committed;
  counts.Rejected = run.Rejected();
  counts.NotReached = counts.Read - counts.Committed - counts.Rejected;
  counts.LastCommittedRow = run.LastCommittedRow();
  if (finished)
    outcome = counts.Rejected > 0 ? TImportOutcome::WithRejects : TImportOutcome::Committed;
  else
    outcome = run.Cancelled() || run.StoppedByProgress() ? TImportOutcome::Cancelled : TImportOutcome::Failed;
}

}  // namespace

std::string TImporter::RejectFilePath() const {
  if (!RejectFileName.empty()) return RejectFileName;
  return (std::filesystem::path(OutputFolder) / (TableFileStem(tableName_) + ".rejects.csv")).string();
}

std::string TImporter::ResumeStatePath() const {
  return (std::filesystem::path(OutputFolder) / (TableFileStem(tableName_) + ".resume.json")).string();
}

std::optional<TResumeState> TImporter::CurrentImportSource() const {
  if (selectedSheet_ < 0 || static_cast<size_t>(selectedSheet_) >= sheetNames_.size() || tableName_.empty())
    return std::nullopt;
  return DescribeImportSource(xls_->FileName(), sheetNames_[static_cast<size_t>(selectedSheet_)], tableName_);
}

bool TImporter::ResumeAvailable() const {
  const auto current = CurrentImportSource();
  if (!current) return false;
  const auto saved = LoadResumeState(ResumeStatePath());
  return saved && saved->LastRow > 0 && ResumeMismatch(*saved, *current).empty();
}

bool TImporter::Import(IImportProgress* progress) {
  const int startIndex = StartRow - 1;
  rowsCommitted_ = 0;
  sheetRowCount_ = -1;
  cancelRequested_.store(false, std::memory_order_relaxed);
  outcome_ = TImportOutcome::NotRun;
  counts_ = {};
  if (startIndex < 0) {
    Log(logtext::kEnterStartRow);
    return false;
  }
  if (selectedSheet_ < 0) return false;
  if (!db_->Connected()) return false;
  if (!qryTable_->Active()) return false;
  // The grid's letters come from the preview or a mapping file, which refuses others; the check keeps any
  // other text from being read as a column.
  for (int r = 1; r < sgMapping.RowCount(); ++r) {
    const std::string& letters = sgMapping.Cell(0, r);
    if (!letters.empty() && WorksheetColumnIndex(letters) < 0) {
      Log(logtext::kImportFailed + std::string("Prepare]") + "mapping row " + std::to_string(r) + ": \"" +
          tabulix::QuoteFileText(letters.substr(0, 16)) + "\" is not the letters of a worksheet column");
      return false;
    }
  }

  // The resume state names the file, sheet and table it belongs to; an import continues only that.
  firstRow_ = StartRow;
  const std::string statePath = ResumeStatePath();
  const std::optional<TResumeState> source = CurrentImportSource();
  if (Resume) {
    const auto saved = LoadResumeState(statePath);
    if (!saved || saved->LastRow <= 0) {
      Log(logtext::kNoResumeState + tabulix::QuoteFileText(statePath));
      return false;
    }
    if (!source) {
      Log(logtext::kResumeRefused + ("工作簿无法读取：" + xls_->FileName()));
      return false;
    }
    if (const std::string mismatch = ResumeMismatch(*saved, *source); !mismatch.empty()) {
      Log(logtext::kResumeRefused + mismatch);
      return false;
    }
    firstRow_ = std::max(StartRow, saved->LastRow + 1);
    if (EndRow > 0 && firstRow_ > EndRow) {
      Log(logtext::kNoData);
      return false;
    }
    Log(ResumingText(firstRow_));
  }

  bool stateWarned = false;
  batchDone_ = [this, &source, &statePath, &stateWarned](int handledThrough) {
    if (!source) return;
    TResumeState state = *source;
    state.LastRow = handledThrough;
    try {
      SaveResumeState(statePath, state);
    } catch (const std::exception& e) {
      // The import itself is not at risk; only a later resume is.
      if (!stateWarned) Log(logtext::kResumeStateNotSaved + tabulix::QuoteFileText(e.what()));
      stateWarned = true;
    }
  };

  bool imported = false;
  // A streamed import that overlapped the row-order scan runs again when the verdict (or a failure or cancel
  // before it) asks for that, the way the verdict asks; the mapping is read again as the preview may have
  // changed.
  for (int run = 0;; ++run) {
    std::vector<int> columns;  // 0-based worksheet column of each mapped field
    std::vector<std::string> names;
    std::vector<std::string> letters;
    for (int r = 1; r < sgMapping.RowCount(); ++r) {
      if (sgMapping.Cell(0, r).empty()) continue;
      columns.push_back(ColumnLettersToIndex(sgMapping.Cell(0, r)));
      names.push_back(sgMapping.Cell(2, r));
      letters.push_back(IndexToColumnLetters(columns.back()));
    }
    rejects_ = std::make_unique<TRejectFile>(RejectFilePath(), letters, db_->Password, Resume);
    rerunImport_ = false;
    if (!streamed_) {
      imported = ImportLoaded(*xls_, progress, columns, names, 0);
    } else {
      imported = ImportStreamed(progress, columns, names, run == 0);
      wholeWorkbook_.reset();
    }
    // A run again may find the preview read again too (when the first could not scan the row order).
    if (!rerunImport_ || run == 2) break;
    rowsCommitted_ = 0;
    sheetRowCount_ = -1;
    outcome_ = TImportOutcome::NotRun;
    counts_ = {};
  }
  rerunImport_ = false;
  batchDone_ = nullptr;
  rejects_.reset();
  if (outcome_ == TImportOutcome::Committed || outcome_ == TImportOutcome::WithRejects) {
    // A finished run leaves nothing to continue.
    std::error_code ignored;
    std::filesystem::remove(statePath, ignored);
  }
  // The counts line is new with the error policy and the cancel; a plain stop keeps its closing lines.
  if (outcome_ != TImportOutcome::NotRun && (OnError == TErrorPolicy::Skip || Resume ||
                                             (outcome_ == TImportOutcome::Cancelled && CancelRequested())))
    Log(ImportCountsText(counts_));
  return imported && outcome_ == TImportOutcome::Committed;
}

bool TImporter::ImportLoaded(tabulix::TXlsFile& xls, IImportProgress* progress,
                             const std::vector<int>& columns, const std::vector<std::string>& names,
                             int undecodable) {
  const int startIndex = firstRow_ - 1;
  int endRow = EndRow;
  const int rows = xls.RowCount();
  sheetRowCount_ = rows;
  if (rows < startIndex) return false;
  if (rows < endRow || startIndex >= endRow) endRow = rows;
  if (columns.empty()) {
    Log(logtext::kNotMapped);
    return false;
  }
  const int total = endRow - startIndex;
  if (total <= 0) {
    Log(logtext::kNoData);
    return false;
  }

  TBusyScope busy(host_);
  TImportRun run(host_, *db_, *qryTable_, *qryExec_, tableName_, std::clamp(BatchSize, 100, 100000),
                 rowsCommitted_, cancelRequested_,
                 {OnError, MaxRejects, rejects_.get(), firstRow_, batchDone_, nullptr, nullptr, DateFormats});
  try {
    run.Prepare(names, xls.Dates1904() ? kDays1904To1900 : 0, progress, static_cast<std::size_t>(total));
    run.ShowTexts(xls.Workbook().Globals, names, TextMode == TTextMode::Displayed, DisplayedFields);
    tabulix::TCellValue value;
    int xf = -1;
    try {
      for (int row = startIndex + 1; row <= endRow; ++row)
        run.AddRow(
            row, columns,
            [&](size_t p) -> const tabulix::TCellValue& {
              xls.GetCellValue(row, columns[p] + 1, value, xf);
              return value;
            },
            [&](size_t) { return xf; });
    } catch (...) {
      run.SendDueBatch();
      throw;
    }
    run.Finish(static_cast<std::size_t>(total), undecodable, busy);
    RecordRun(run, true, rowsCommitted_, counts_, outcome_);
    return true;
  } catch (const std::exception& failure) {
    run.Fail(failure, busy);
    RecordRun(run, false, rowsCommitted_, counts_, outcome_);
    return false;
  }
}

bool TImporter::ImportStreamed(IImportProgress* progress, const std::vector<int>& columns,
                               const std::vector<std::string>& names, bool mayOverlap) {
  const int sheet = selectedSheet_ + 1;
  const int startRow = firstRow_;
  // The last row as typed when it can end the range: rows after it are not read. 0: up to the sheet's end.
  const int endGiven = EndRow >= firstRow_ ? EndRow : 0;

  // Each mapped column is gathered once, whatever number of fields it feeds.
  std::vector<int> wanted;
  std::vector<int> slotOfField;
  for (int column : columns) {
    const auto found = std::find(wanted.begin(), wanted.end(), column + 1);
    slotOfField.push_back(static_cast<int>(found - wanted.begin()));
    if (found == wanted.end()) wanted.push_back(column + 1);
  }

  // Hands each row of the range to the run in worksheet order: rows without cells as empty rows, as reading a
  // loaded sheet cell by cell gives them. The first row at or after the start row decides that there is
  // something to import.
  class TRangeReader final : public TSheetRowReader {
   public:
    TRangeReader(TImporter& importer, TImportRun& run, const std::vector<int>& wanted,
                 const std::vector<int>& columns, const std::vector<int>& slotOfField,
                 const std::vector<std::string>& names, IImportProgress* progress, int startRow, int endGiven)
        : TSheetRowReader(wanted),
          importer_(importer),
          run_(run),
          columns_(columns),
          slotOfField_(slotOfField),
          names_(names),
          progress_(progress),
          startRow_(startRow),
          endGiven_(endGiven),
          nextRow_(startRow) {}

    bool Begun() const { return begun_; }
    bool RefusedUnmapped() const { return refusedUnmapped_; }
    // The rows up to endRow that had no cells.
    void EmptyRowsUpTo(int endRow) {
      while (nextRow_ <= endRow) AddRow(nextRow_, true);
    }

   private:
    bool RowMet(int row) override {
      // Reading up to the start row of a resumed import can take a while: a cancel stops it.
      if (row < startRow_ && importer_.CancelRequested()) throw TImportCancelled();
      if (begun_ || row < startRow_) return true;
      if (columns_.empty()) {
        importer_.Log(logtext::kNotMapped);
        refusedUnmapped_ = true;
        return false;
      }
      begun_ = true;
      const std::size_t bound =
          endGiven_ > 0 ? static_cast<std::size_t>(endGiven_ - startRow_ + 1) : std::size_t{0};
      run_.Prepare(names_, importer_.xls_->Dates1904() ? kDays1904To1900 : 0, progress_, bound);
      run_.ShowTexts(importer_.xls_->Workbook().Globals, names_, importer_.TextMode == TTextMode::Displayed,
                     importer_.DisplayedFields);
      return true;
    }
    // The range is complete at the first cell after its end row.
    bool CellRowStarts(int row) override { return endGiven_ <= 0 || row <= endGiven_; }
    bool RowComplete(int row) override {
      EmptyRowsUpTo(row - 1);
      AddRow(row, false);
      return true;
    }
    void AddRow(int row, bool empty) {
      run_.AddRow(
          row, columns_,
          [&](size_t p) -> const tabulix::TCellValue& { return empty ? empty_ : Value(slotOfField_[p]); },
          [&](size_t p) { return empty ? -1 : XF(slotOfField_[p]); });
      nextRow_ = row + 1;
    }

    TImporter& importer_;
    TImportRun& run_;
    const std::vector<int>& columns_;
    const std::vector<int>& slotOfField_;
    const std::vector<std::string>& names_;
    IImportProgress* progress_;
    int startRow_;
    int endGiven_;
    int nextRow_;
    bool begun_ = false;
    bool refusedUnmapped_ = false;
    tabulix::TCellValue empty_;
  };

  // The row order of a sheet previewed without it is scanned alongside the first batches, which are held
  // until the verdict (see OverlapRowOrderScan). A run without mapped columns needs the final preview first.
  const bool overlap = mayOverlap && provisionalPreview_ == sheet && OnError == TErrorPolicy::Stop &&
                       !Resume && !columns.empty();
  std::future<int> scan;
  TRunSettings settings{OnError, MaxRejects, rejects_.get(), firstRow_, batchDone_, nullptr, nullptr};
  settings.DateFormats = DateFormats;
  if (overlap) {
    scan = StartRowOrderScan(sheet);
    settings.VerdictReady = [&scan] {
      return scan.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    settings.RowsAscend = [this, &scan, sheet] { return TakeRowOrderVerdict(scan, sheet); };
  }
  // Held batches switch the connection's AutoCommit off; it is back as it was however the run ends.
  struct TAutoCommitBack {
    data::TUniConnection& Db;
    bool Was;
    ~TAutoCommitBack() { Db.AutoCommit = Was; }
  } autoCommitBack{*db_, db_->AutoCommit};
  // Reading up to the start row can take a while: the busy state covers it.
  TBusyScope busy(host_);
  TImportRun run(host_, *db_, *qryTable_, *qryExec_, tableName_, std::clamp(BatchSize, 100, 100000),
                 rowsCommitted_, cancelRequested_, std::move(settings));
  try {
    // A batch due when a failure is met goes first (SendDueBatch).
    try {
      if (!overlap && !SheetCanStream(sheet)) {
        if (rerunImport_) return false;  // the preview was read again: so is the mapping
        tabulix::TXlsFile& whole = WholeWorkbook();
        busy.End();
        undecodableFormulas_ = whole.UndecodableFormulaCount();
        return ImportLoaded(whole, progress, columns, names, undecodableFormulas_);
      }
      TRangeReader reader(*this, run, wanted, columns, slotOfField, names, progress, startRow, endGiven);
      const int undecodableBefore = xls_->VirtualUndecodableFormulas();
      reader.Read(*xls_, sheet, startRow);
      if (reader.RefusedUnmapped()) return false;
      const int rows = reader.HighestRow();
      sheetRowCount_ = rows;
      // Nothing was sent: what follows is told only for rows that ascend.
      if (overlap && !reader.Begun()) {
        TakeRowOrderVerdict(scan, sheet);
        if (!SheetCanStream(sheet)) return false;
      }
      if (!reader.Begun()) {
        // No row at or after the start row: as a loaded sheet of that row count gives.
        if (rows < startRow - 1) return false;
        Log(columns.empty() ? logtext::kNotMapped : logtext::kNoData);
        return false;
      }
      const int endRow = endGiven > 0 && rows >= endGiven ? endGiven : rows;
      reader.EmptyRowsUpTo(endRow);
      const auto total = static_cast<std::size_t>(endRow - startRow + 1);
      run.TotalKnown(total);
      undecodableFormulas_ = xls_->VirtualUndecodableFormulas() - undecodableBefore;
      run.Finish(total, undecodableFormulas_, busy);
      RecordRun(run, true, rowsCommitted_, counts_, outcome_);
      return true;
    } catch (...) {
      run.SendDueBatch();
      throw;
    }
  } catch (const std::exception& failure) {
    if (overlap) {
      // A failure met before the verdict may come of rows out of order; a sheet whose rows do not ascend is
      // imported again the way such a sheet is read. Held batches are not committed yet: a cancel keeps them
      // when the rows ascend, as an import that had waited for the verdict would have committed them; after
      // any other failure they are rolled back and the import runs again (and meets the failure again).
      const bool held = run.Holding();
      const bool stopped =
          dynamic_cast<const TImportCancelled*>(&failure) != nullptr || run.StoppedByProgress();
      const bool batchesDone = !held || run.DrainRunning();
      // The verdict settles the preview (and the mapping) before a run again.
      bool ascending = false;
      try {
        TakeRowOrderVerdict(scan, sheet);
        ascending = SheetCanStream(sheet);
      } catch (const std::exception&) {
        // The run again meets this failure where it is reported.
      }
      try {
        if (held && stopped && batchesDone && ascending) {
          run.CommitHeld();
        } else if (held || !ascending) {
          if (held) run.AbandonHeld();
          rerunImport_ = true;
          return false;
        }
      } catch (const std::exception& e) {
        run.Fail(e, busy);
        RecordRun(run, false, rowsCommitted_, counts_, outcome_);
        return false;
      }
    }
    run.Fail(failure, busy);
    RecordRun(run, false, rowsCommitted_, counts_, outcome_);
    return false;
  }
}

}  // namespace xlimport
