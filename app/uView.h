// The main window: the workbook row, the connection row, the mapping and log pages and the status bar. The
// work is done by TImporter; the window shows its grids and log and asks the user through IDialogs.
#pragma once

#include <QSpinBox>
#include <QWidget>
#include <memory>

#include "Dialogs.h"
#include "Importer.h"

class QComboBox;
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
  void btnImportClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // IImporterHost
  void WriteLog(const std::string& message) override;
  void SetBusy(bool busy) override;
  bool AskWorkbookPassword(const std::string& fileName, int attempt, std::string& password) override;
  // IImportProgress: rows imported so far in status panel 1, one update per batch.
  void Start(std::size_t totalRows) override;
  void TotalKnown(std::size_t totalRows) override;
  bool Update(std::size_t rowsDone) override;
  void End() override {}

  void FormCreate();
  void FormResize();
  void BuildPanel1();
  void BuildPanel2();
  void BuildPages();
  void BuildStatusBar();
  void ShowGrid(QTableWidget* view, const TStringGrid& grid);
  void ShowGrids();
  void TakeCurrentRows();
  // Runs a handler unless another one is running; failures it does not catch go to the error box.
  template <typename Work>
  void Guarded(Work&& work);

  std::unique_ptr<TStandardDialogs> standardDialogs_;
  IDialogs* dialogs_;
  std::unique_ptr<TImporter> importer_;
  int busy_ = 0;
  std::size_t importTotal_ = 0;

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
  QMenu* PopupMenu1 = nullptr;
};

// The window's fixed texts.
namespace viewtext {
inline constexpr const char* kCaption = "Excel数据导入";
inline constexpr const char* kContact = "联系人：数据组";
inline constexpr const char* kVersion = "v20210508";
}  // namespace viewtext

}  // namespace xlimport
