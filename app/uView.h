// The main window: the workbook row, the connection row, the mapping and log pages and the status bar. The
// work is done by TImporter; the window shows its grids and log and asks the user through IDialogs.
//
// Every step runs on the window's thread except the import, which runs on a worker thread while the window
// goes on handling events: the importer's log lines, busy state and progress are handed to the window's
// thread in the order they were written, each log line stamped when it was written. While the import runs, no
// other step starts; Cancel asks the importer to stop after the batch in flight, and closing the window does
// the same and closes it once the import has ended.
#pragma once

#include <QSpinBox>
#include <QWidget>
#include <memory>
#include <thread>

#include "Dialogs.h"
#include "Importer.h"

class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QToolButton;

namespace xlimport {

// A whole-number edit without spin buttons, shown with thousands separators and negatives in parentheses
// (display format ",0;(,0)").
class TNumericEdit final : public QSpinBox {
 public:
  explicit TNumericEdit(QWidget* parent);

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;
};

class TfrmImporter final : public QWidget, private IImporterHost, private IImportProgress {
  Q_OBJECT

 public:
  // dialogs is borrowed and must outlive the window; nullptr uses the standard dialogs.
  explicit TfrmImporter(IDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TfrmImporter() override;

  TImporter& Importer() { return *importer_; }
  bool Busy() const { return busy_ > 0; }

  // The handlers, public so that tests can drive them like clicks.
  void btnExcelClick();
  void cbxSheetChange(int index);
  void cbxProviderChange(int index);
  void btnConnectClick();
  void sgExcelDblClick();
  void sgMappingDblClick();
  void miSaveClick();
  void miLoadClick();
  void miMatchClick();
  // Returns when the import has ended; the window handles events meanwhile.
  void btnImportClick();
  void btnCancelClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // IImporterHost
  void WriteLog(const std::string& message) override;
  void SetBusy(bool busy) override;
  // Asked on the window's thread only; the import's worker gets no answer (the open workbook's password is
  // already known to the importer).
  bool AskWorkbookPassword(const std::string& fileName, int attempt, std::string& password) override;
  // IImportProgress, called on the import's worker: rows imported so far in status panel 1, one update per
  // batch.
  void Start(std::size_t totalRows) override;
  void TotalKnown(std::size_t totalRows) override;
  bool Update(std::size_t rowsDone) override;
  void End() override {}

  void FormCreate();
  void FormResize();
  void BuildPanel1();
  void PlaceImportChoices();
  void BuildPanel2();
  void BuildPages();
  void BuildStatusBar();
  void ShowGrid(QTableWidget* view, const TStringGrid& grid);
  void ShowGrids();
  void TakeCurrentRows();
  // Runs `work` on the window's thread: at once when called there, else queued behind what came before.
  template <typename Work>
  void OnWindowThread(Work&& work);
  void AppendLogLine(const QString& line, const QString& message);
  // Starts the import on the worker and handles events until it has ended (or the window is destroyed, then
  // returns false).
  bool RunImport();
  void ImportEnded();
  void ShowCounts();
  void PlaceCounts();
  // Whether the import that just ended can be continued later.
  bool ResumePossible() const;
  // Runs a handler unless another one is running; failures it does not catch go to the error box.
  template <typename Work>
  void Guarded(Work&& work);

  std::unique_ptr<TStandardDialogs> standardDialogs_;
  IDialogs* dialogs_;
  std::unique_ptr<TImporter> importer_;
  int busy_ = 0;
  std::size_t importTotal_ = 0;  // used by the worker only
  std::thread importThread_;
  QEventLoop* importLoop_ = nullptr;  // handles events while the import runs
  bool importEnded_ = false;
  QString importFailure_;  // what escaped the import, for the error box
  bool closeWhenImportEnds_ = false;
  int busyCursors_ = 0;  // busy cursors this window set and has not taken back

  // Controls (object names as the handlers use them).
  QWidget* Panel1 = nullptr;
  QToolButton* btnExcel = nullptr;
  QComboBox* cbxSheet = nullptr;
  QLabel* Label5 = nullptr;
  TNumericEdit* edtStart = nullptr;
  QLabel* Label1 = nullptr;
  TNumericEdit* edtEnd = nullptr;
  QLabel* Label2 = nullptr;
  TNumericEdit* edtBufferSize = nullptr;
  QCheckBox* chkSkipBadRows = nullptr;  // the error policy: checked = skip, unchecked = stop
  QCheckBox* chkResume = nullptr;       // shown after a cancelled or failed import
  QToolButton* btnCancel = nullptr;     // shown while an import runs
  QWidget* Panel2 = nullptr;
  QLabel *lblProvider = nullptr, *lblUsername = nullptr, *Label3 = nullptr, *Label4 = nullptr,
         *lblDatabase = nullptr, *Label7 = nullptr;
  QComboBox* cbxProvider = nullptr;
  QLineEdit *edtUsername = nullptr, *edtPassword = nullptr, *edtDatabase = nullptr, *edtServer = nullptr,
            *edtTName = nullptr;
  QToolButton* btnConnect = nullptr;
  QTabWidget* RzPageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QTableWidget* sgExcel = nullptr;
  QTableWidget* sgMapping = nullptr;
  QToolButton* btnImport = nullptr;
  QWidget* TabSheet2 = nullptr;
  QTextEdit* RichEdit1 = nullptr;
  QWidget* StatusBar1 = nullptr;
  QLabel* statusPanels_[3] = {};
  QLabel* statusCounts_ = nullptr;  // at the right end of panel 1: the counts of the last import
  QMenu* PopupMenu1 = nullptr;
};

// The status bar's counts after an import: rows committed, rejected and not reached.
QString StatusCountsText(const TImportCounts& counts);

// The window's fixed texts.
namespace viewtext {
inline constexpr const char* kCaption = "Excel数据导入";
inline constexpr const char* kContact = "联系人：数据组";
inline constexpr const char* kVersion = "v20210508";
inline constexpr const char* kSkipBadRows = "Skip bad rows";
inline constexpr const char* kResume = "Resume";
inline constexpr const char* kCancel = "Cancel";
}  // namespace viewtext

}  // namespace xlimport
