#include "uView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

namespace xlimport {

namespace {

const QColor kCream(0xFF, 0xFB, 0xF0);  // the toolkit's "cream"
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kOrangeRed(0xFF, 0x45, 0x00);  // colour value 17919 (0x0045FF, blue-green-red)

// The named fonts first, then installed fonts that have the same characters.
QFont MakeFont(const QStringList& families, int pixelSize, bool bold = false) {
  QFont font;
  QStringList all = families;
  all << "WenQuanYi Zen Hei"
      << "Noto Sans CJK SC"
      << "Droid Sans Fallback";
  font.setFamilies(all);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string S(const QString& text) {
  return text.toStdString();
}

void Paint(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->move(x, y);
  label->adjustSize();
  Paint(label, QPalette::WindowText, kNavy);
  return label;
}

template <typename Edit>
Edit* Place(Edit* edit, const char* name, int x, int y, int width) {
  edit->setObjectName(name);
  edit->setGeometry(x, y, width, 22);
  Paint(edit, QPalette::Base, kCream);
  return edit;
}

QToolButton* MakeActionButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);  // speed buttons take no focus
  button->setFont(MakeFont({"楷体", "KaiTi", "STKaiti"}, 24, true));
  Paint(button, QPalette::ButtonText, kOrangeRed);
  button->resize(28, 28);
  return button;
}

QTableWidget* MakeGrid(QWidget* parent, const char* name) {
  auto* grid = new QTableWidget(parent);
  grid->setObjectName(name);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setShowGrid(true);
  grid->verticalHeader()->setVisible(false);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->horizontalHeader()->setHighlightSections(false);
  grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Paint(grid, QPalette::Base, kCream);
  return grid;
}

const char* const kHelpLines[] = {
    "【说明】",
    "1、点击左上角的“Excel”按钮，选择Excel文件、工作表，修改标题栏行数（默认为1，标题栏之后为数据区）",
    "2、连接目标数据库",
    "·Provider：数据库类型（Oracle/SQL Server/MySQL）",
    "·Username：数据库用户名",
    "·Password：数据库密码",
    "·Database：数据库（Provider=SQL Server/MySQL时）",
    "·Server：服务器（Oracle：IP:Port:SID；SQL Server：IP:Port； MySQL：IP:Port）",
    "  （Oracle默认端口1521；SQL Server默认端口1433；MySQL默认端口3306）",
    "·Tablename：目标表名",
    "3、维护字段对应关系：在Mapping页面右侧表格单击目标字段所在行，双击左侧树图对应的节点名称",
    "   （鼠标右键点击表格区域，可以保存映射关系）",
    "4、导入：点击右下角的“≡”按钮",
    "≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡",
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TNumericEdit

TNumericEdit::TNumericEdit(QWidget* parent) : QSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::NoButtons);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QString TNumericEdit::textFromValue(int value) const {
  QString digits = QString::number(value < 0 ? -static_cast<qint64>(value) : value);
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return value < 0 ? "(" + digits + ")" : digits;
}

int TNumericEdit::valueFromText(const QString& text) const {
  QString plain = text;
  plain.remove(',').remove(' ');
  bool negative = false;
  if (plain.startsWith('(')) {
    negative = true;
    plain.remove('(').remove(')');
  }
  const int value = plain.toInt();
  return negative ? -value : value;
}

QValidator::State TNumericEdit::validate(QString& text, int&) const {
  QString plain = text;
  plain.remove(',').remove(' ').remove('(').remove(')');
  if (plain.isEmpty() || plain == "-") return QValidator::Intermediate;
  bool ok = false;
  const qint64 value = plain.toLongLong(&ok);
  if (!ok) return QValidator::Invalid;
  const qint64 signedValue = text.contains('(') ? -value : value;
  return signedValue >= minimum() && signedValue <= maximum() ? QValidator::Acceptable
                                                              : QValidator::Intermediate;
}

// ---------------------------------------------------------------------------------------------------------
// Building the window

TfrmImporter::TfrmImporter(IDialogs* dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  if (!dialogs) {
    standardDialogs_ = std::make_unique<TStandardDialogs>();
    dialogs = standardDialogs_.get();
  }
  dialogs_ = dialogs;
  setObjectName("frmImporter");
  setWindowTitle(viewtext::kCaption);
  setFont(MakeFont({"宋体", "SimSun", "NSimSun"}, 15));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildPanel1();
  BuildPanel2();
  BuildPages();
  BuildStatusBar();
  layout->addWidget(Panel1);
  layout->addWidget(Panel2);
  layout->addWidget(RzPageControl1, 1);
  layout->addWidget(StatusBar1);

  setTabOrder(cbxSheet, edtStart);
  setTabOrder(edtStart, edtEnd);
  setTabOrder(edtEnd, edtBufferSize);
  setTabOrder(edtBufferSize, cbxProvider);
  setTabOrder(cbxProvider, edtUsername);
  setTabOrder(edtUsername, edtPassword);
  setTabOrder(edtPassword, edtDatabase);
  setTabOrder(edtDatabase, edtServer);
  setTabOrder(edtServer, edtTName);
  setTabOrder(edtTName, sgExcel);
  setTabOrder(sgExcel, sgMapping);

  FormCreate();
  resize(881, 612);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(881 / 2, 612 / 2));
  }
}

TfrmImporter::~TfrmImporter() {
  // An import still running uses the importer and calls back into the window: it stops after its batch.
  if (importThread_.joinable()) {
    importer_->RequestCancel();
    importThread_.join();
  }
  // The end of the busy state that the import sent is dropped with the window's queued calls.
  for (; busyCursors_ > 0; --busyCursors_) QApplication::restoreOverrideCursor();
  // FormDestroy: the importer frees the queries, the connection and the workbook object in that order.
  importer_.reset();
}

void TfrmImporter::BuildPanel1() {
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setAttribute(Qt::WA_StyledBackground);
  Panel1->setFixedHeight(48);

  btnExcel = new QToolButton(Panel1);
  btnExcel->setObjectName("btnExcel");
  btnExcel->setText("Excel");
  btnExcel->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  btnExcel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnExcel->setAutoRaise(true);
  btnExcel->setFocusPolicy(Qt::NoFocus);
  btnExcel->setGeometry(11, 14, 70, 22);
  connect(btnExcel, &QToolButton::clicked, this, [this] { btnExcelClick(); });

  cbxSheet = Place(new QComboBox(Panel1), "cbxSheet", 90, 15, 200);
  cbxSheet->setEditable(false);
  connect(cbxSheet, &QComboBox::activated, this, [this](int index) { cbxSheetChange(index); });

  Label5 = MakeLabel(Panel1, "Label5", "Import lines", 300, 17);
  edtStart = Place(new TNumericEdit(Panel1), "edtStart", 394, 15, 75);
  edtStart->setRange(-999999999, 999999999);
  edtStart->setValue(2);
  Label1 = MakeLabel(Panel1, "Label1", "…", 475, 19);
  edtEnd = Place(new TNumericEdit(Panel1), "edtEnd", 493, 15, 75);
  edtEnd->setRange(-999999999, 999999999);
  edtEnd->setValue(0);
  Label2 = MakeLabel(Panel1, "Label2", "Buffer size", 596, 17);
  edtBufferSize = Place(new TNumericEdit(Panel1), "edtBufferSize", 679, 15, 75);
  edtBufferSize->setRange(100, 100000);
  edtBufferSize->setValue(10000);

  // The import's own choices, right of the batch size: the error policy above, and below it either Cancel
  // (while an import runs) or the offer to resume (after one was cancelled or failed).
  chkSkipBadRows = new QCheckBox(QString::fromUtf8(viewtext::kSkipBadRows), Panel1);
  chkSkipBadRows->setObjectName("chkSkipBadRows");
  chkSkipBadRows->setToolTip(
      "Checked: rows the database or the conversion refuses go to the reject file and "
      "the import goes on. Unchecked: the import stops at the first failing batch.");
  chkSkipBadRows->adjustSize();
  chkResume = new QCheckBox(QString::fromUtf8(viewtext::kResume), Panel1);
  chkResume->setObjectName("chkResume");
  chkResume->setToolTip("Continue after the last row the previous import committed");
  chkResume->move(764, 25);
  chkResume->adjustSize();
  chkResume->hide();
  btnCancel = new QToolButton(Panel1);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setText(QString::fromUtf8(viewtext::kCancel));
  btnCancel->setFocusPolicy(Qt::NoFocus);
  btnCancel->setGeometry(764, 25, 70, 20);
  btnCancel->hide();
  connect(btnCancel, &QToolButton::clicked, this, [this] { btnCancelClick(); });
  PlaceImportChoices();
}

// The error policy stands in line with the row's other controls, or above Cancel or the offer to resume.
void TfrmImporter::PlaceImportChoices() {
  const bool below = !btnCancel->isHidden() || !chkResume->isHidden();
  chkSkipBadRows->move(764, below ? 4 : 14);
}

void TfrmImporter::BuildPanel2() {
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setAttribute(Qt::WA_StyledBackground);
  Panel2->setFixedHeight(82);
  Panel2->setFont(MakeFont({"微软雅黑", "Microsoft YaHei"}, 13));

  lblProvider = MakeLabel(Panel2, "lblProvider", "Provider", 14, 14);
  lblUsername = MakeLabel(Panel2, "lblUsername", "Username", 296, 14);
  Label3 = MakeLabel(Panel2, "Label3", "Password", 575, 14);
  lblDatabase = MakeLabel(Panel2, "lblDatabase", "Database", 14, 51);
  Label4 = MakeLabel(Panel2, "Label4", "Server", 296, 51);
  Label7 = MakeLabel(Panel2, "Label7", "Tablename", 575, 51);

  cbxProvider = Place(new QComboBox(Panel2), "cbxProvider", 90, 10, 200);
  cbxProvider->addItems({"Oracle", "SQL Server", "MySQL", "PostgreSQL", "SQLite"});
  cbxProvider->setCurrentIndex(-1);
  connect(cbxProvider, &QComboBox::activated, this, [this](int index) { cbxProviderChange(index); });
  edtUsername = Place(new QLineEdit(Panel2), "edtUsername", 368, 10, 200);
  edtPassword = Place(new QLineEdit(Panel2), "edtPassword", 645, 10, 200);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtDatabase = Place(new QLineEdit(Panel2), "edtDatabase", 90, 47, 200);
  edtServer = Place(new QLineEdit(Panel2), "edtServer", 368, 47, 200);
  edtTName = Place(new QLineEdit(Panel2), "edtTName", 646, 47, 200);
  btnConnect = MakeActionButton(Panel2, "btnConnect", "=");
  btnConnect->move(850, 46);
  connect(btnConnect, &QToolButton::clicked, this, [this] { btnConnectClick(); });
  Panel2->installEventFilter(this);
}

void TfrmImporter::BuildPages() {
  RzPageControl1 = new QTabWidget(this);
  RzPageControl1->setObjectName("RzPageControl1");
  RzPageControl1->setTabPosition(QTabWidget::West);
  RzPageControl1->tabBar()->setMouseTracking(true);  // hot-tracked tabs

  TabSheet1 = new QWidget;
  TabSheet1->setObjectName("TabSheet1");
  sgExcel = MakeGrid(TabSheet1, "sgExcel");
  sgMapping = MakeGrid(TabSheet1, "sgMapping");
  btnImport = MakeActionButton(TabSheet1, "btnImport", "≡");
  connect(btnImport, &QToolButton::clicked, this, [this] { btnImportClick(); });
  connect(sgExcel, &QTableWidget::cellDoubleClicked, this, [this] { sgExcelDblClick(); });
  connect(sgMapping, &QTableWidget::cellDoubleClicked, this, [this] { sgMappingDblClick(); });
  TabSheet1->installEventFilter(this);

  PopupMenu1 = new QMenu(sgMapping);
  PopupMenu1->setObjectName("PopupMenu1");
  QAction* miSave = PopupMenu1->addAction("Save");
  miSave->setObjectName("miSave");
  QAction* miLoad = PopupMenu1->addAction("Load");
  miLoad->setObjectName("miLoad");
  PopupMenu1->addSeparator()->setObjectName("N1");
  QAction* miMatch = PopupMenu1->addAction("Match by name");
  miMatch->setObjectName("miMatch");
  connect(miSave, &QAction::triggered, this, [this] { miSaveClick(); });
  connect(miLoad, &QAction::triggered, this, [this] { miLoadClick(); });
  connect(miMatch, &QAction::triggered, this, [this] { miMatchClick(); });
  sgMapping->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sgMapping, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (!Busy()) PopupMenu1->popup(sgMapping->viewport()->mapToGlobal(at));
  });

  TabSheet2 = new QWidget;
  TabSheet2->setObjectName("TabSheet2");
  RichEdit1 = new QTextEdit(TabSheet2);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setReadOnly(true);
  RichEdit1->setAcceptRichText(false);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
  auto* logLayout = new QVBoxLayout(TabSheet2);
  logLayout->setContentsMargins(0, 0, 0, 0);
  logLayout->addWidget(RichEdit1);
  QStringList help;
  for (const char* line : kHelpLines) help << QString::fromUtf8(line);
  RichEdit1->setPlainText(help.join('\n'));

  RzPageControl1->addTab(TabSheet1, "Mapping");
  RzPageControl1->addTab(TabSheet2, "Log");
  RzPageControl1->setCurrentIndex(0);
}

void TfrmImporter::BuildStatusBar() {
  StatusBar1 = new QWidget(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setAttribute(Qt::WA_StyledBackground);
  StatusBar1->setFixedHeight(19);
  const char* texts[] = {viewtext::kContact, "", viewtext::kVersion};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(QString::fromUtf8(texts[i]), StatusBar1);
    statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusPanels_[i]->setAlignment(i == 1 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
  }
  statusPanels_[0]->setGeometry(0, 0, 130, 19);
  statusPanels_[1]->setGeometry(130, 0, 300, 19);
  statusPanels_[2]->setGeometry(430, 0, 100, 19);
  statusCounts_ = new QLabel(statusPanels_[1]);
  statusCounts_->setObjectName("StatusCounts");
  statusCounts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusCounts_->hide();
}

void TfrmImporter::FormCreate() {
  importer_ = std::make_unique<TImporter>(static_cast<IImporterHost&>(*this));
  // Reject files and resume states go to the user's data folder, not to wherever the window was started
  // from (which may not be writable); the log names the reject file's full path.
  const QString outputFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (!outputFolder.isEmpty() && QDir().mkpath(outputFolder)) importer_->OutputFolder = S(outputFolder);
  sgExcel->setColumnCount(2);
  sgExcel->setColumnWidth(0, 40);
  sgExcel->setColumnWidth(1, 200);
  sgMapping->setColumnCount(4);
  sgMapping->setColumnWidth(0, 40);
  sgMapping->setColumnWidth(1, 210);
  sgMapping->setColumnWidth(2, 210);
  sgMapping->setColumnWidth(3, 75);
  ShowGrids();
}

void TfrmImporter::FormResize() {
  const int width = StatusBar1->width() > 0 ? StatusBar1->width() : this->width();
  const int panel1 = width - 130 - 100;
  statusPanels_[0]->setGeometry(0, 0, 130, 19);
  statusPanels_[1]->setGeometry(130, 0, panel1, 19);
  statusPanels_[2]->setGeometry(130 + panel1, 0, 100, 19);
  PlaceCounts();
}

// The counts take the right end of panel 1; the latest message keeps the rest.
void TfrmImporter::PlaceCounts() {
  const int width = statusCounts_->isHidden() ? 0 : statusCounts_->sizeHint().width() + 8;
  statusCounts_->setGeometry(statusPanels_[1]->width() - width, 0, width, 19);
  statusPanels_[1]->setContentsMargins(0, 0, width, 0);
}

void TfrmImporter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TfrmImporter::closeEvent(QCloseEvent* event) {
  // A running step still uses the importer. An import is asked to stop, and the window closes once it has
  // ended; the other steps are short and are waited for.
  if (importThread_.joinable()) {
    importer_->RequestCancel();
    closeWhenImportEnds_ = true;
  }
  if (Busy()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

bool TfrmImporter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == Panel2) {
      // Anchored to the right edge: the password and table edits stretch, the connect button follows.
      const int w = Panel2->width();
      edtPassword->setGeometry(645, 10, std::max(40, w - 645 - 36), 22);
      edtTName->setGeometry(646, 47, std::max(40, w - 646 - 38), 22);
      btnConnect->move(w - 31, 46);
    } else if (watched == TabSheet1) {
      const int h = TabSheet1->height();
      sgExcel->setGeometry(0, 0, 250, h);
      sgMapping->setGeometry(250, 0, 569, h);
      btnImport->move(TabSheet1->width() - 28 - 3, h - 28 - 3);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------
// Showing the importer's state

void TfrmImporter::ShowGrid(QTableWidget* view, const TStringGrid& grid) {
  QStringList header;
  for (int c = 0; c < grid.ColCount(); ++c) header << Q(grid.Cell(c, 0));
  view->setHorizontalHeaderLabels(header);
  view->setRowCount(grid.RowCount() - 1);
  for (int r = 1; r < grid.RowCount(); ++r) {
    for (int c = 0; c < grid.ColCount(); ++c) {
      QTableWidgetItem* item = view->item(r - 1, c);
      if (!item) {
        item = new QTableWidgetItem;
        if (c == 0) item->setBackground(QColor(0xE4, 0xEE, 0xF8));  // the fixed first column
        view->setItem(r - 1, c, item);
      }
      const QString text = Q(grid.Cell(c, r));
      if (item->text() != text) item->setText(text);
    }
  }
}

void TfrmImporter::ShowGrids() {
  ShowGrid(sgExcel, importer_->sgExcel);
  ShowGrid(sgMapping, importer_->sgMapping);
  // The sheet chooser lists the importer's sheets; filling it is not a user's pick.
  const QSignalBlocker blocker(cbxSheet);
  const auto& names = importer_->SheetNames();
  bool same = cbxSheet->count() == static_cast<int>(names.size());
  for (int i = 0; same && i < cbxSheet->count(); ++i)
    same = cbxSheet->itemText(i) == Q(names[static_cast<size_t>(i)]);
  if (!same) {
    cbxSheet->clear();
    for (const std::string& name : names) cbxSheet->addItem(Q(name));
  }
  cbxSheet->setCurrentIndex(importer_->SelectedSheet());
}

void TfrmImporter::TakeCurrentRows() {
  importer_->sgExcel.Row = sgExcel->currentRow() + 1;
  importer_->sgMapping.Row = sgMapping->currentRow() + 1;
}

template <typename Work>
void TfrmImporter::Guarded(Work&& work) {
  if (busy_ > 0) return;  // another step is running; WriteLog keeps the window responsive meanwhile
  ++busy_;
  QString failure;
  try {
    TakeCurrentRows();
    work();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  ShowGrids();
  --busy_;
  if (!failure.isNull()) dialogs_->ShowError(this, failure);
}

// ---------------------------------------------------------------------------------------------------------
// IImporterHost and IImportProgress

template <typename Work>
void TfrmImporter::OnWindowThread(Work&& work) {
  if (QThread::currentThread() == thread()) {
    work();
  } else {
    // Queued calls from one thread run in the order they were made.
    QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
  }
}

void TfrmImporter::WriteLog(const std::string& message) {
  const QString text = Q(message);
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
  if (QThread::currentThread() != thread()) {
    OnWindowThread([this, line = stamp + "> " + text, text] { AppendLogLine(line, text); });
    return;
  }
  AppendLogLine(stamp + "> " + text, text);
  QCoreApplication::processEvents();
}

void TfrmImporter::AppendLogLine(const QString& line, const QString& message) {
  QTextCursor cursor(RichEdit1->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock();
  cursor.insertText(line);
  RichEdit1->verticalScrollBar()->setValue(RichEdit1->verticalScrollBar()->maximum());
  statusPanels_[1]->setText(message);
}

void TfrmImporter::SetBusy(bool busy) {
  OnWindowThread([this, busy] {
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      ++busyCursors_;
    } else if (busyCursors_ > 0) {
      QApplication::restoreOverrideCursor();
      --busyCursors_;
    }
  });
}

bool TfrmImporter::AskWorkbookPassword(const std::string& fileName, int attempt, std::string& password) {
  if (QThread::currentThread() != thread()) return false;
  QApplication::restoreOverrideCursor();  // no busy cursor while the user types
  const std::optional<QString> answer = dialogs_->WorkbookPassword(this, Q(fileName), attempt);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!answer) return false;
  password = S(*answer);
  return true;
}

void TfrmImporter::Start(std::size_t totalRows) {
  importTotal_ = totalRows;
}

void TfrmImporter::TotalKnown(std::size_t totalRows) {
  importTotal_ = totalRows;
}

bool TfrmImporter::Update(std::size_t rowsDone) {
  // A streamed import without an end row learns its number of rows when it has read the sheet's end.
  QString text = importTotal_ > 0 ? QStringLiteral("已导入 %1 / %2 行").arg(rowsDone).arg(importTotal_)
                                  : QStringLiteral("已导入 %1 行").arg(rowsDone);
  OnWindowThread([this, text = std::move(text)] { statusPanels_[1]->setText(text); });
  return true;  // Cancel asks the importer itself
}

// ---------------------------------------------------------------------------------------------------------
// Handlers

void TfrmImporter::btnExcelClick() {
  Guarded([this] {
    const std::optional<QString> file = dialogs_->OpenWorkbook(this);
    if (!file) return;
    cbxSheet->clear();
    importer_->OpenWorkbook(S(*file));
  });
}

void TfrmImporter::cbxSheetChange(int index) {
  Guarded([this, index] { importer_->SelectSheet(index); });
}

void TfrmImporter::cbxProviderChange(int index) {
  Guarded([this, index] {
    const QString provider = index >= 0 ? cbxProvider->itemText(index) : QString();
    const bool databaseUsed = importer_->ProviderChanged(S(provider));
    Paint(lblDatabase, QPalette::WindowText, databaseUsed ? kNavy : QColor(Qt::black));
  });
}

void TfrmImporter::btnConnectClick() {
  Guarded([this] {
    TConnectionSettings settings;
    settings.Provider = cbxProvider->currentIndex() >= 0 ? S(cbxProvider->currentText()) : std::string();
    settings.Username = S(edtUsername->text());
    settings.Password = S(edtPassword->text());
    settings.Server = S(edtServer->text());
    settings.Database = S(edtDatabase->text());
    settings.TableName = S(edtTName->text());
    importer_->Connect(settings);
  });
}

void TfrmImporter::sgExcelDblClick() {
  Guarded([this] { importer_->ExcelDblClick(); });
}

void TfrmImporter::sgMappingDblClick() {
  Guarded([this] { importer_->MappingDblClick(); });
}

void TfrmImporter::miMatchClick() {
  Guarded([this] { importer_->MatchByName(); });
}

void TfrmImporter::miSaveClick() {
  Guarded([this] {
    if (!importer_->CanSaveOrLoadMapping()) return;
    const auto file = dialogs_->SaveMapping(this, Q(importer_->DefaultMappingFileName()));
    if (!file) return;
    // The import options are saved with the mapping.
    importer_->OnError = chkSkipBadRows->isChecked() ? TErrorPolicy::Skip : TErrorPolicy::Stop;
    importer_->SaveMapping(S(*file));
  });
}

void TfrmImporter::miLoadClick() {
  Guarded([this] {
    if (!importer_->CanSaveOrLoadMapping()) return;
    const auto file = dialogs_->OpenMapping(this);
    if (!file) return;
    importer_->LoadMapping(S(*file));
    chkSkipBadRows->setChecked(importer_->OnError == TErrorPolicy::Skip);
  });
}

void TfrmImporter::btnImportClick() {
  if (busy_ > 0) return;  // another step is running
  ++busy_;
  TakeCurrentRows();
  importer_->StartRow = edtStart->value();
  importer_->EndRow = edtEnd->value();
  importer_->BatchSize = edtBufferSize->value();
  importer_->OnError = chkSkipBadRows->isChecked() ? TErrorPolicy::Skip : TErrorPolicy::Stop;
  importer_->Resume = !chkResume->isHidden() && chkResume->isChecked();
  chkResume->hide();
  chkResume->setChecked(false);
  chkSkipBadRows->setEnabled(false);
  statusCounts_->hide();
  PlaceCounts();
  btnCancel->setEnabled(true);
  btnCancel->show();
  PlaceImportChoices();
  if (!RunImport()) return;  // the window is gone
  ImportEnded();
}

bool TfrmImporter::RunImport() {
  importEnded_ = false;
  importFailure_.clear();
  try {
    importThread_ = std::thread([this] {
      QString failure;
      try {
        importer_->Import(this);  // logs its failures itself
      } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
      } catch (...) {  // nothing may leave the thread
        failure = QStringLiteral("The import failed with an unknown error.");
      }
      OnWindowThread([this, failure] {
        importFailure_ = failure;
        importEnded_ = true;
        if (importLoop_) importLoop_->quit();
      });
    });
  } catch (const std::system_error& e) {
    importFailure_ = QString::fromUtf8(e.what());
    return true;
  }
  QPointer<TfrmImporter> alive(this);
  QEventLoop loop;
  // Destroying the window stops and waits for the import (destructor), then ends this loop.
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  importLoop_ = &loop;
  if (!importEnded_) loop.exec();
  if (!alive) return false;
  importLoop_ = nullptr;
  // The loop also ends when the application quits: the import is stopped then.
  if (!importEnded_) importer_->RequestCancel();
  importThread_.join();
  return true;
}

void TfrmImporter::ImportEnded() {
  btnCancel->hide();
  chkSkipBadRows->setEnabled(true);
  chkResume->setVisible(ResumePossible());
  PlaceImportChoices();
  ShowCounts();
  ShowGrids();
  --busy_;
  if (!importFailure_.isNull()) dialogs_->ShowError(this, importFailure_);
  if (closeWhenImportEnds_) {
    closeWhenImportEnds_ = false;
    close();
  }
}

void TfrmImporter::btnCancelClick() {
  if (!importThread_.joinable()) return;
  importer_->RequestCancel();
  btnCancel->setEnabled(false);  // asked once; the batch in flight still ends
}

bool TfrmImporter::ResumePossible() const {
  // The importer keeps what a later run needs and refuses a resume of another workbook, sheet or table.
  const TImportOutcome outcome = importer_->Outcome();
  return (outcome == TImportOutcome::Cancelled || outcome == TImportOutcome::Failed) &&
         importer_->ResumeAvailable();
}

void TfrmImporter::ShowCounts() {
  if (importer_->Outcome() == TImportOutcome::NotRun) return;  // refused before reading a row
  statusCounts_->setText(StatusCountsText(importer_->Counts()));
  statusCounts_->show();
  PlaceCounts();
}

QString StatusCountsText(const TImportCounts& counts) {
  return QStringLiteral("已提交 %1 行，拒绝 %2 行，未处理 %3 行")
      .arg(counts.Committed)
      .arg(counts.Rejected)
      .arg(counts.NotReached);
}

}  // namespace xlimport
