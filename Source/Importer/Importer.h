// The importer behind the main window: the objects the window owns, the two grids as string tables, the sheet
// chooser's items, and every command of the window without its widgets. The window, the command-line tool and
// the tests drive this same code; file names come in as arguments, log lines and the busy state go out to an
// IImporterHost, import progress to an IImportProgress.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DataAccess.h"
#include "DisplayedFields.h"
#include "ImporterHost.h"
#include "ResumeState.h"
#include "StringGrid.h"
#include "TableCreation.h"
#include "XlsFile.h"

namespace xlimport {

// The texts the user types into the connection row.
struct TConnectionSettings {
  std::string Provider;  // "Oracle", "SQL Server", "MySQL", "PostgreSQL", "SQLite"; empty: none chosen
  std::string Username;
  std::string Password;
  std::string Server;    // host, or host:port (Oracle: passed whole)
  std::string Database;  // SQLite: the database file's path
  std::string TableName;
};

// What an import does when the database refuses a batch or a cell cannot be converted. Stop: the import ends
// at the first failure (the batches before it stay committed). Skip: the failing rows are found (a refused
// batch is split until each piece is one row or goes in), written to the reject file, and the import goes on.
enum class TErrorPolicy { Stop, Skip };

// How the last import ended.
enum class TImportOutcome {
  NotRun,       // refused before any row was read (nothing mapped, no data, bad start row, ...)
  Committed,    // every row of the range committed
  WithRejects,  // the range was read to its end; some rows went to the reject file
  Failed,       // stopped by a failure, or by more rejects than MaxRejects
  Cancelled,    // RequestCancel or the progress asked to stop
};

// The rows of the last import. Read = Committed + Rejected + NotReached, where NotReached counts the rows
// read but neither committed nor rejected when the import failed or was cancelled: a batch that rolled back,
// and the batch being filled, its unconvertible rows included (a resumed import reads them again).
struct TImportCounts {
  std::size_t Read = 0;
  std::size_t Committed = 0;
  std::size_t Rejected = 0;
  std::size_t NotReached = 0;
  int LastCommittedRow = 0;  // worksheet row of the last committed row; 0: none
};

class TRejectFile;

class TImporter {
 public:
  // The host must outlive the importer.
  explicit TImporter(IImporterHost& host);
  ~TImporter();
  TImporter(const TImporter&) = delete;
  TImporter& operator=(const TImporter&) = delete;

  // --- Workbook and sheet ---
  // How OpenWorkbook reads a workbook. On (the default): the open reads the workbook globals and the sheet
  // list only (TXlsFile::VirtualMode); the preview reads the first row of the chosen sheet, and the import
  // reads the sheet's rows as the file holds them, sending each batch as soon as it is full, so memory does
  // not grow with the sheet. Off: the open loads every cell of every sheet and everything reads from memory.
  // Both give the same preview, mapping, log lines and imported rows; tests compare them.
  bool StreamRows = true;
  // Whether the import may read a sheet of a streamed workbook row by row; when not, the import (and the
  // type inference of CreateMissingTable) loads the whole workbook once for itself. The default asks
  // TXlsFile::SheetRowsAscending: rows stored out of order, twice, or with their cells apart need the load.
  // Tests replace it to run that path on any file.
  std::function<bool(tabulix::TXlsFile& xls, int sheet)> CanStreamSheet;
  // With this set, the preview of a streamed sheet takes row 1 as complete once a later row starts, without
  // waiting for the scan of the whole sheet's row order; the import then runs that scan on a thread of its
  // own while it sends the first batches, and holds them in one transaction until the scan's verdict. Rows
  // that ascend: the held batches are committed and the import goes on as usual. Rows that do not: the held
  // batches are rolled back, the preview is read again as a full read gives it, a mapping made by name is
  // made again, and the import runs once more the way such a sheet is read. A failure before the verdict
  // rolls the held batches back and runs the import again (meeting the failure again); a cancel before it
  // keeps them when the rows ascend. What is committed and logged is what waiting for the scan gives. Only
  // with the error policy Stop and without Resume, and not with CanStreamSheet set. A table
  // CreateMissingTable makes needs the scan (with the column kinds) first: Connect runs it then; into a table
  // that exists, no kinds are scanned. Off by default (the window); the command-line tool sets it.
  bool OverlapRowOrderScan = false;
  // Tests only: runs on the overlapped scan's thread before it reads the file, to hold the verdict back.
  std::function<void()> RowOrderScanStarting;
  // Opens a workbook and lists its sheets, then previews the first one. Failures of the open or the preview
  // propagate (the window shows them in an error box). A password-protected workbook that the default
  // password does not open asks the host for one (IImporterHost::AskWorkbookPassword).
  void OpenWorkbook(const std::string& fileName);
  // The part of OpenWorkbook after the workbook object has read the file: logs it, lists the sheets and
  // previews the first one. For callers that load the whole workbook into the workbook object themselves.
  void WorkbookOpened(const std::string& fileName);
  // Makes sheet `index` (0-based item of SheetNames) active and fills the header preview. -1: no selection.
  void SelectSheet(int index);
  const std::vector<std::string>& SheetNames() const { return sheetNames_; }
  // Formula cells whose formula could not be decoded: they import their cached result. A loaded workbook
  // counts them over all sheets when it opens; a streamed one counts the cells the last import read.
  int UndecodableFormulas() const { return undecodableFormulas_; }
  int SelectedSheet() const { return selectedSheet_; }

  // --- Connection ---
  // The provider chose: puts its name into the mapping grid's header. Returns whether the "Database" box is
  // used by that provider (false for Oracle).
  bool ProviderChanged(const std::string& provider);
  // Checks the inputs, connects and describes the target table. Returns true when the probe query is open.
  bool Connect(const TConnectionSettings& settings);
  // With this set, Connect creates a target table that does not exist from the header row and the data
  // (integer, floating-point, date-time or text columns) and maps each column to the field made from it; the
  // import range decides which rows the types are inferred from. Used by the command-line tool.
  bool CreateMissingTable = false;
  bool CreatedTable() const { return createdTable_; }

  // --- Mapping ---
  void ExcelDblClick();    // maps the mapping grid's current field to the preview's current column
  void MappingDblClick();  // unmaps the mapping grid's current field
  void MatchByName();  // maps fields to columns whose header text equals the field name (ASCII case-folded)
  // Save and load need a selected sheet, an open probe query and at least one field row.
  bool CanSaveOrLoadMapping() const;
  std::string DefaultMappingFileName() const { return tableName_ + ".json"; }
  // Each does nothing when CanSaveOrLoadMapping() is false. Failures other than the logged ones propagate.
  void SaveMapping(const std::string& fileName);
  // true when every row of the file was loaded; false when it did nothing or logged the file as invalid.
  bool LoadMapping(const std::string& fileName);

  // --- Import ---
  // Import range and batch size as typed: first and last worksheet row (1-based, counted with the header
  // row; last 0 = to the end), rows per batch (held to 100 .. 100,000).
  int StartRow = 2;
  int EndRow = 0;
  int BatchSize = 10000;
  // Patterns (see ParseDatePattern) for text cells bound to date-time fields, tried after ISO 8601.
  std::vector<std::string> DateFormats;
  // Imports the rows; true when all rows were committed. Failures are logged, not thrown. The progress gets
  // the number of rows up front when it is known: always for a loaded workbook; for a streamed one when an
  // end row is given, else only once the sheet's end has been read (IImportProgress::TotalKnown).
  bool Import(IImportProgress* progress = nullptr);
  std::size_t RowsCommitted() const { return rowsCommitted_; }

  // --- Text fields ---
  // Numbers, dates and booleans sent to text fields: in their general text (Value, the default) or as the
  // spreadsheet shows them through the cell's number format (Displayed), so that a code 01234 stored as 1234
  // with the format 00000 arrives as "01234". DisplayedFields: fields that take the shown text whatever
  // TextMode says (the mapping grid's per-field choice, kept in the mapping file). With Displayed, the header
  // preview (and so the field names --create-table makes) shows the header cells as shown too; set it
  // before the workbook opens.
  TTextMode TextMode = TTextMode::Value;
  std::vector<std::string> DisplayedFields;

  // --- Error policy, cancel and resume ---
  TErrorPolicy OnError = TErrorPolicy::Stop;
  std::size_t MaxRejects = 1000;  // with Skip: more rejects than this fail the import; 0: no cap
  // Where the reject file goes; empty: "<table>.rejects.csv" in OutputFolder.
  std::string RejectFileName;
  // The folder of the reject file and of the resume state; empty: the current directory.
  std::string OutputFolder;
  // Continue the import after the last row a previous run of the same workbook, sheet and table committed.
  bool Resume = false;
  // Asks the running import to stop: the batch in flight finishes or rolls back, nothing after it is sent.
  // Safe from any thread and from a signal handler; the next Import clears it.
  void RequestCancel() { cancelRequested_.store(true, std::memory_order_relaxed); }
  bool CancelRequested() const { return cancelRequested_.load(std::memory_order_relaxed); }
  TImportOutcome Outcome() const { return outcome_; }
  const TImportCounts& Counts() const { return counts_; }
  // The reject file and the resume state file of the current table (RejectFileName or the defaults).
  std::string RejectFilePath() const;
  std::string ResumeStatePath() const;
  // Whether an import with Resume would continue: a resume state for the open workbook file (same path,
  // size and modification time), the selected sheet and the current table, with a row handled.
  bool ResumeAvailable() const;
  // The row count of the selected sheet as the last import found it (-1: not known); a streamed import that
  // stopped at its end row knows only a lower bound.
  int SheetRowCount() const { return sheetRowCount_; }

  // --- State the window shows ---
  TStringGrid sgExcel{{"№", "Excel·Head"}};
  TStringGrid sgMapping{{"№", "Excel·Head", "Database", "DataType"}};
  const std::string& TableName() const { return tableName_; }
  tabulix::TXlsFile& Xls() { return *xls_; }
  data::TUniConnection& Db() { return *db_; }
  data::TUniQuery& QryTable() { return *qryTable_; }

 private:
  void Log(const std::string& message) { host_.WriteLog(message); }
  std::optional<TResumeState> CurrentImportSource() const;
  void FillMappingFromProbe(const std::string& provider);
  void CreateTableFromHeader(const std::string& provider);
  void ShowOpenedWorkbook(const std::string& fileName);
  void ClearMappedColumns();
  void PreviewStreamedSheet(int sheet);
  // With TextMode Displayed, the header preview shows the cells as the spreadsheet does.
  std::unique_ptr<tabulix::TDisplayedText> DisplayedPreview() const;
  bool SheetCanStream(int sheet);
  // The preview of a sheet whose rows turned out not to ascend, read again in full; the mapping follows it.
  void SettleProvisionalPreview(int sheet);
  // Waits for the verdict of an overlapped row-order scan (see OverlapRowOrderScan) and keeps it; true when
  // the rows ascend, false when they do not or the scan failed. Reads nothing itself: it may be asked while
  // the import reads the sheet. SheetCanStream then settles the preview.
  bool TakeRowOrderVerdict(std::future<int>& scan, int sheet);
  std::future<int> StartRowOrderScan(int sheet);
  tabulix::TXlsFile& WholeWorkbook();
  // A workbook object, not opened yet, with the open one's reading settings and password.
  std::unique_ptr<tabulix::TXlsFile> SecondWorkbook() const;
  // The rows the column types of CreateMissingTable come from: StartRow (at least 1) to EndRow (0: the end).
  void KindRows(int& firstRow, int& endRow) const;
  // The cells' value kinds of those rows by a quick scan (kept from the row-order scan when it did it);
  // false when the scan cannot tell.
  bool ScannedShapes(int sheet, int firstRow, int endRow, tabulix::TSheetCellShapes& shapes);
  bool ImportLoaded(tabulix::TXlsFile& xls, IImportProgress* progress, const std::vector<int>& columns,
                    const std::vector<std::string>& names, int undecodable);
  bool ImportStreamed(IImportProgress* progress, const std::vector<int>& columns,
                      const std::vector<std::string>& names, bool mayOverlap);

  IImporterHost& host_;
  std::string tableName_;  // trimmed, captured at every connect attempt
  std::vector<std::string> sheetNames_;
  int undecodableFormulas_ = 0;
  int selectedSheet_ = -1;
  bool createdTable_ = false;
  std::size_t rowsCommitted_ = 0;
  std::atomic<bool> cancelRequested_{false};
  int firstRow_ = 2;                      // StartRow, or the row after the resume state's last row
  std::unique_ptr<TRejectFile> rejects_;  // during an import
  std::function<void(int)> batchDone_;    // during an import: saves the resume state
  TImportOutcome outcome_ = TImportOutcome::NotRun;
  TImportCounts counts_;
  int sheetRowCount_ = -1;
  bool streamed_ = false;               // the open workbook was opened with TXlsFile::VirtualMode
  std::vector<signed char> canStream_;  // by sheet: -1 not asked yet, 0 or 1 the answer
  int provisionalPreview_ = 0;  // the sheet (1-based) whose preview awaits its row-order verdict; 0: none
  bool mappedByName_ = false;   // the mapping is MatchByName's, made after the last probe
  bool rerunImport_ = false;    // set during Import: the import is to run again from its start
  // The value kinds the row-order scan found on the way for CreateMissingTable, and the sheet they are of.
  std::optional<std::pair<int, tabulix::TSheetCellShapesRequest>> scannedShapes_;
  std::string openPassword_;  // the password the host gave for the open workbook, for WholeWorkbook
  std::unique_ptr<tabulix::TXlsFile> wholeWorkbook_;  // a streamed workbook loaded whole, for one import
  // Declared in creation order; destroyed in reverse: qryExec, qryTable, db, xls.
  std::unique_ptr<tabulix::TXlsFile> xls_;
  std::unique_ptr<data::TUniConnection> db_;
  std::unique_ptr<data::TUniQuery> qryTable_;
  std::unique_ptr<data::TUniQuery> qryExec_;
};

// Log texts of the importer.
namespace logtext {
inline constexpr const char* kWorkbookLoaded = "Excel文件加载完成：";
inline constexpr const char* kChooseProvider = "请选择数据库类型[Provider]";
inline constexpr const char* kEnterCredentials = "请输入数据库连接串[Username、Password、Server、Tablename]";
inline constexpr const char* kEnterDatabase = "请输入数据库连接串[Database]";
inline constexpr const char* kInvalidTableName =
    "无效的表名（只允许字母、数字、_、$、#，或带引号的名称，以“.”分隔）：";
inline constexpr const char* kConnected = "数据库连接成功";
inline constexpr const char* kConnectFailed = "数据库连接失败：";
inline constexpr const char* kProbeFailed = "数据检索失败：";
inline constexpr const char* kTableCreated = "数据表不存在，已按标题行创建：";
inline constexpr const char* kMappingSaved = "配置文件已保存为：";
inline constexpr const char* kInvalidMappingFile = "无效的配置文件";
inline constexpr const char* kEnterStartRow = "请输入起始行行号（含标题栏：1,2,3...）";
inline constexpr const char* kNotMapped = "Excel标题与数据库字段未做映射";
inline constexpr const char* kNoData = "Excel表格无数据";
inline constexpr const char* kImportFailed = "数据导入失败[";
inline constexpr const char* kRejectFileOpened = "拒绝的行写入文件：";
inline constexpr const char* kNoResumeState = "无法继续导入：没有可用的续传记录：";
inline constexpr const char* kResumeRefused = "无法继续导入：";
inline constexpr const char* kResumeStateNotSaved = "续传记录无法保存：";
inline constexpr const char* kSeparator = "========================================================";
}  // namespace logtext

// "数据导入完成，共[N行]"
std::string ImportFinishedText(std::size_t rows);
// Log line after a load that kept the cached results of formulas it could not decode.
std::string UndecodableFormulasText(int cells);
// The same as one line for a terminal: "warning: N formula cells could not be decoded; ...".
std::string UndecodableFormulasWarning(int cells);
// The counts of an import, logged after its closing lines:
// "行数：读取[N]，提交[C]，拒绝[R]，未处理[U]"
std::string ImportCountsText(const TImportCounts& counts);
// After a cancel: "数据导入已取消，最后提交的工作表行[R]" (R 0: none).
std::string ImportCancelledText(int lastCommittedRow);
// How to go on after a cancel or a failure: "继续导入请选择“继续”（命令行：--resume），从工作表第[R]行开始".
std::string ResumeHintText(int nextRow);
// The first line of an import that continues an earlier one: "继续导入，从工作表第[R]行开始".
std::string ResumingText(int firstRow);
// The failure message when rejects exceed the cap: "拒绝的行超过上限[N行]".
std::string TooManyRejectsText(std::size_t maxRejects);
// Second line after a failed import: the rows committed before the failing batch.
std::string RowsCommittedBeforeFailureText(std::size_t rows);

}  // namespace xlimport
