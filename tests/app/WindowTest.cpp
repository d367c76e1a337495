#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <fstream>

#include "../ScratchFolder.h"
#include "DataAccess.h"
#include "ProgressLedger.h"
#include "Style.h"
#include "uView.h"

using namespace xlimport;

namespace {

// Dialog answers queued by the test; the error box records its messages.
class TAnsweringDialogs final : public IDialogs {
 public:
  std::optional<QString> OpenWorkbook(QWidget*) override { return Next("workbook"); }
  std::optional<QString> SaveMapping(QWidget*, const QString& defaultName) override {
    ProposedNames << defaultName;
    return Next("save");
  }
  std::optional<QString> OpenMapping(QWidget*) override { return Next("load"); }
  void ShowError(QWidget*, const QString& message) override { Errors << message; }
  std::optional<QString> WorkbookPassword(QWidget*, const QString& fileName, int attempt) override {
    PasswordAttempts.push_back(attempt);
    PasswordFiles << fileName;
    BusyCursorWhileAsked |= QApplication::overrideCursor() != nullptr;
    return Next("password");
  }

  std::deque<std::optional<QString>> Answers;
  QStringList Asked, ProposedNames, Errors, PasswordFiles;
  std::vector<int> PasswordAttempts;
  bool BusyCursorWhileAsked = false;

 private:
  std::optional<QString> Next(const char* what) {
    Asked << what;
    if (Answers.empty()) return std::nullopt;
    auto answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
};

template <typename T>
T* Find(QWidget& window, const char* name) {
  T* widget = window.findChild<T*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

QStringList LogLines(QWidget& window) {
  return Find<QTextEdit>(window, "RichEdit1")->toPlainText().split('\n');
}

QStringList HeaderTexts(QTableWidget* grid) {
  QStringList texts;
  for (int c = 0; c < grid->columnCount(); ++c) texts << grid->horizontalHeaderItem(c)->text();
  return texts;
}

QStringList Column(QTableWidget* grid, int column) {
  QStringList texts;
  for (int r = 0; r < grid->rowCount(); ++r)
    texts << (grid->item(r, column) ? grid->item(r, column)->text() : "");
  return texts;
}

QColor Colour(QWidget* widget, QPalette::ColorRole role) {
  return widget->palette().color(role);
}

std::string TempPath(const std::string& name) {
  return testing_support::ScratchPath("xlimport-app-", name);
}

const QString kExample = QStringLiteral(XLIMPORT_SOURCE_DIR "/examples/orders.xls");
// Protected with the password "secret".
const QString kProtected = QStringLiteral(XLIMPORT_SOURCE_DIR "/tests/fixtures/encrypted/rc4_cryptoapi.xls");
const QString kSeparator(56, '=');
// Sheet "Rows": header n, then rows 2..2001 holding their row number.
const QString kManyRows = QStringLiteral(XLIMPORT_SOURCE_DIR "/tests/fixtures/app/many_rows.xlsx");

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A window with kManyRows open, connected to table `many (n INTEGER)` of a fresh SQLite database, n mapped,
// batches of 100 rows.
struct TManyRowsWindow {
  explicit TManyRowsWindow(const std::string& name) : Database(TempPath(name + ".db")) {
    std::filesystem::remove(Database);
    {
      data::TUniConnection db;
      Connect(db);
      db.ExecSQL("CREATE TABLE many (n INTEGER)");
    }
    // The progress table as an earlier import leaves it, so that the lock below holds back the first batch
    // rather than the table's creation.
    {
      data::TUniConnection db;
      Connect(db);
      TProgressLedger(db, TProgressLedger::kDefaultTable, TImportJob{}).Ensure();
    }
    Window = std::make_unique<TfrmImporter>(&Dialogs);
    Window->show();
    Dialogs.Answers = {kManyRows};
    Window->btnExcelClick();
    Find<QComboBox>(*Window, "cbxProvider")->setCurrentIndex(4);
    Find<QLineEdit>(*Window, "edtDatabase")->setText(QString::fromStdString(Database));
    Find<QLineEdit>(*Window, "edtTName")->setText("many");
    Window->btnConnectClick();
    Window->miMatchClick();
    Find<QSpinBox>(*Window, "edtBufferSize")->setValue(100);
  }
  void Connect(data::TUniConnection& db) const {
    db.ProviderName = "SQLite";
    db.Database = Database;
    db.SpecificOptions["SQLite.CreateDatabase"] = "True";
    db.Connect();
  }
  // COUNT(*), MIN(n) and MAX(n) of the table.
  std::vector<std::string> Rows() const {
    data::TUniConnection db;
    Connect(db);
    data::TUniQuery query(&db);
    query.SetSQL("SELECT COUNT(*), MIN(n), MAX(n) FROM many");
    query.Open();
    return {query.Value(0, 0).value_or("NULL"), query.Value(0, 1).value_or("NULL"),
            query.Value(0, 2).value_or("NULL")};
  }
  // Holds the database's write lock until Release: the import's first batch waits for it.
  void Lock() {
    Locker.AutoCommit = false;
    Connect(Locker);
    Locker.ExecSQL("INSERT INTO many VALUES (0)");
  }
  void Release() { Locker.Rollback(); }

  std::string Database;
  TAnsweringDialogs Dialogs;
  std::unique_ptr<TfrmImporter> Window;
  data::TUniConnection Locker;
};

}  // namespace

TEST(Window, LayoutCaptionsAndInitialValues) {
  TAnsweringDialogs dialogs;
  TfrmImporter window(&dialogs);
  window.show();
  EXPECT_EQ(window.windowTitle(), "Excel数据导入");
  EXPECT_EQ(window.size(), QSize(881, 612));
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);

  EXPECT_EQ(Find<QWidget>(window, "Panel1")->geometry(), QRect(0, 0, 881, 48));
  EXPECT_EQ(Find<QWidget>(window, "Panel2")->geometry(), QRect(0, 48, 881, 82));
  EXPECT_EQ(Find<QWidget>(window, "StatusBar1")->geometry(), QRect(0, 593, 881, 19));
  auto* btnExcel = Find<QToolButton>(window, "btnExcel");
  EXPECT_EQ(btnExcel->text(), "Excel");
  EXPECT_EQ(btnExcel->geometry(), QRect(11, 14, 70, 22));
  EXPECT_FALSE(btnExcel->icon().isNull());
  struct Placed {
    const char* name;
    QPoint at;
    int width;
  };
  for (const Placed& p :
       {Placed{"cbxSheet", {90, 15}, 200}, Placed{"edtStart", {394, 15}, 75}, Placed{"edtEnd", {493, 15}, 75},
        Placed{"edtBufferSize", {679, 15}, 75}, Placed{"cbxProvider", {90, 10}, 200},
        Placed{"edtUsername", {368, 10}, 200}, Placed{"edtPassword", {645, 10}, 200},
        Placed{"edtDatabase", {90, 47}, 200}, Placed{"edtServer", {368, 47}, 200}}) {
    auto* widget = Find<QWidget>(window, p.name);
    EXPECT_EQ(widget->pos(), p.at) << p.name;
    EXPECT_EQ(widget->width(), p.width) << p.name;
    EXPECT_EQ(Colour(widget, QPalette::Base), QColor(0xFF, 0xFB, 0xF0)) << p.name;
  }
  EXPECT_EQ(Find<QToolButton>(window, "btnConnect")->geometry(), QRect(850, 46, 28, 28));
  for (const char* name : {"btnConnect", "btnImport"}) {
    auto* button = Find<QToolButton>(window, name);
    EXPECT_EQ(Colour(button, QPalette::ButtonText), QColor(0xFF, 0x45, 0x00)) << name;
    EXPECT_TRUE(button->font().bold());
    EXPECT_EQ(button->size(), QSize(28, 28));
  }
  EXPECT_EQ(Find<QToolButton>(window, "btnConnect")->text(), "=");
  EXPECT_EQ(Find<QToolButton>(window, "btnImport")->text(), "≡");

  const std::pair<const char*, const char*> labels[] = {
      {"Label5", "Import lines"},  {"Label1", "…"},
      {"Label2", "Buffer size"},   {"lblProvider", "Provider"},
      {"lblUsername", "Username"}, {"Label3", "Password"},
      {"Label4", "Server"},        {"lblDatabase", "Database"},
      {"Label7", "Tablename"}};
  for (const auto& [name, caption] : labels) {
    auto* label = Find<QLabel>(window, name);
    EXPECT_EQ(label->text(), QString::fromUtf8(caption));
    EXPECT_EQ(Colour(label, QPalette::WindowText), QColor(0, 0, 0x80)) << name;
  }
  EXPECT_EQ(Find<QLabel>(window, "Label5")->pos(), QPoint(300, 17));
  EXPECT_EQ(Find<QLabel>(window, "Label1")->pos(), QPoint(475, 19));
  EXPECT_EQ(Find<QLabel>(window, "Label2")->pos(), QPoint(596, 17));
  EXPECT_EQ(Find<QWidget>(window, "Panel2")->font().pixelSize(), 13);
  EXPECT_EQ(window.font().pixelSize(), 15);
  EXPECT_EQ(window.font().families().front(), "宋体");

  auto* provider = Find<QComboBox>(window, "cbxProvider");
  EXPECT_EQ(provider->currentIndex(), -1);
  EXPECT_EQ(provider->itemText(0), "Oracle");
  EXPECT_EQ(provider->itemText(1), "SQL Server");
  EXPECT_EQ(provider->itemText(2), "MySQL");
  EXPECT_FALSE(provider->isEditable());
  EXPECT_EQ(Find<QComboBox>(window, "cbxSheet")->currentIndex(), -1);
  EXPECT_EQ(Find<QLineEdit>(window, "edtPassword")->echoMode(), QLineEdit::Password);
  auto* start = Find<QSpinBox>(window, "edtStart");
  auto* end = Find<QSpinBox>(window, "edtEnd");
  auto* buffer = Find<QSpinBox>(window, "edtBufferSize");
  EXPECT_EQ(start->value(), 2);
  EXPECT_EQ(end->value(), 0);
  EXPECT_EQ(buffer->value(), 10000);
  EXPECT_EQ(buffer->text(), "10,000");
  EXPECT_EQ(buffer->minimum(), 100);
  EXPECT_EQ(buffer->maximum(), 100000);
  start->setValue(-1234);
  EXPECT_EQ(start->text(), "(1,234)");

  auto* pages = Find<QTabWidget>(window, "RzPageControl1");
  EXPECT_EQ(pages->tabPosition(), QTabWidget::West);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(pages->tabText(0), "Mapping");
  EXPECT_EQ(pages->tabText(1), "Log");

  auto* sgExcel = Find<QTableWidget>(window, "sgExcel");
  auto* sgMapping = Find<QTableWidget>(window, "sgMapping");
  EXPECT_EQ(HeaderTexts(sgExcel), (QStringList{"№", "Excel·Head"}));
  EXPECT_EQ(HeaderTexts(sgMapping), (QStringList{"№", "Excel·Head", "Database", "DataType"}));
  EXPECT_EQ(sgExcel->columnWidth(0), 40);
  EXPECT_EQ(sgExcel->columnWidth(1), 200);
  const int widths[] = {40, 210, 210, 75};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(sgMapping->columnWidth(c), widths[c]);
  EXPECT_EQ(sgExcel->width(), 250);
  EXPECT_EQ(sgMapping->width(), 569);
  EXPECT_EQ(sgMapping->x(), 250);
  for (QTableWidget* grid : {sgExcel, sgMapping}) {
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  }
  QStringList menu;
  for (QAction* action : Find<QMenu>(window, "PopupMenu1")->actions())
    menu << (action->isSeparator() ? "-" : action->text()) + "/" + action->objectName();
  EXPECT_EQ(menu, (QStringList{"Save/miSave", "Load/miLoad", "-/N1", "Match by name/miMatch"}));

  const QStringList log = LogLines(window);
  ASSERT_EQ(log.size(), 14);
  EXPECT_EQ(log.front(), "【说明】");
  EXPECT_EQ(log[7], "·Server：服务器（Oracle：IP:Port:SID；SQL Server：IP:Port； MySQL：IP:Port）");
  EXPECT_EQ(log.back(), "≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡·≡");

  auto* panel0 = Find<QLabel>(window, "StatusPanel0");
  auto* panel1 = Find<QLabel>(window, "StatusPanel1");
  auto* panel2 = Find<QLabel>(window, "StatusPanel2");
  EXPECT_EQ(panel2->text(), "v20210508");
  EXPECT_FALSE(panel0->text().isEmpty());
  window.resize(1000, 700);
  QApplication::processEvents();
  EXPECT_EQ(panel0->geometry(), QRect(0, 0, 130, 19));
  EXPECT_EQ(panel1->geometry(), QRect(130, 0, 770, 19));
  EXPECT_EQ(panel2->geometry(), QRect(900, 0, 100, 19));
  // Anchored to the right and bottom edges.
  EXPECT_EQ(Find<QToolButton>(window, "btnConnect")->pos(), QPoint(969, 46));
  EXPECT_EQ(Find<QLineEdit>(window, "edtPassword")->width(), 319);
  auto* page = Find<QWidget>(window, "TabSheet1");
  EXPECT_EQ(Find<QToolButton>(window, "btnImport")->geometry().bottomRight(),
            QPoint(page->width() - 4, page->height() - 4));
}

TEST(Window, TabOrderFollowsTheRows) {
  TfrmImporter window;
  const QStringList expected = {"cbxSheet",    "edtStart",    "edtEnd",      "edtBufferSize",
                                "cbxProvider", "edtUsername", "edtPassword", "edtDatabase",
                                "edtServer",   "edtTName",    "sgExcel",     "sgMapping"};
  QStringList order;
  QWidget* widget = Find<QWidget>(window, "cbxSheet");
  for (int guard = 0; guard < 200 && order.size() < expected.size();
       ++guard, widget = widget->nextInFocusChain())
    if (expected.contains(widget->objectName()) && !order.contains(widget->objectName()))
      order << widget->objectName();
  EXPECT_EQ(order, expected);
  for (const char* button : {"btnExcel", "btnConnect", "btnImport"})
    EXPECT_EQ(Find<QWidget>(window, button)->focusPolicy(), Qt::NoFocus) << button;
}

TEST(Window, WriteLogStampsTheLineAndShowsTheMessageAlone) {
  TAnsweringDialogs dialogs;
  TfrmImporter window(&dialogs);
  window.show();
  QTest::mouseClick(Find<QToolButton>(window, "btnConnect"), Qt::LeftButton);
  const QStringList log = LogLines(window);
  ASSERT_EQ(log.size(), 15);
  EXPECT_TRUE(QRegularExpression(
                  "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}> 请选择数据库类型\\[Provider\\]$")
                  .match(log.back())
                  .hasMatch())
      << log.back().toStdString();
  EXPECT_EQ(Find<QLabel>(window, "StatusPanel1")->text(), "请选择数据库类型[Provider]");
  auto* bar = Find<QTextEdit>(window, "RichEdit1")->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(Find<QTabWidget>(window, "RzPageControl1")->currentIndex(), 0);
}

TEST(Window, OracleGreysTheDatabaseLabelAndNamesTheGridColumn) {
  TfrmImporter window;
  auto* provider = Find<QComboBox>(window, "cbxProvider");
  provider->setCurrentIndex(0);
  window.cbxProviderChange(0);
  EXPECT_EQ(Colour(Find<QLabel>(window, "lblDatabase"), QPalette::WindowText), QColor(Qt::black));
  EXPECT_EQ(Find<QTableWidget>(window, "sgMapping")->horizontalHeaderItem(2)->text(), "Oracle");
  provider->setCurrentIndex(2);
  window.cbxProviderChange(2);
  EXPECT_EQ(Colour(Find<QLabel>(window, "lblDatabase"), QPalette::WindowText), QColor(0, 0, 0x80));
  EXPECT_EQ(Find<QTableWidget>(window, "sgMapping")->horizontalHeaderItem(2)->text(), "MySQL");
}

TEST(Window, AFailedOpenShowsTheErrorBoxAndNothingElse) {
  TAnsweringDialogs dialogs;
  TfrmImporter window(&dialogs);
  dialogs.Answers = {std::nullopt};  // cancelled: nothing happens
  window.btnExcelClick();
  EXPECT_TRUE(dialogs.Errors.isEmpty());
  dialogs.Answers = {QString::fromStdString(TempPath("missing.xls"))};
  window.btnExcelClick();
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_FALSE(dialogs.Errors.front().isEmpty());
  EXPECT_EQ(LogLines(window).size(), 14);
  EXPECT_EQ(Find<QComboBox>(window, "cbxSheet")->count(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window.Busy());
}

TEST(Window, AProtectedWorkbookAsksForItsPasswordUntilRightOrCancelled) {
  struct Case {
    const char* What;
    std::deque<std::optional<QString>> Passwords;
    std::vector<int> Attempts;
    bool Opens;
  };
  const Case cases[] = {
      {"right at once", {"secret"}, {1}, true},
      {"wrong, then right", {"Secret", "secret"}, {1, 2}, true},
      {"cancelled", {std::nullopt}, {1}, false},
      {"wrong, then cancelled", {"wrong", std::nullopt}, {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TAnsweringDialogs dialogs;
    TfrmImporter window(&dialogs);
    dialogs.Answers = {kProtected};
    dialogs.Answers.insert(dialogs.Answers.end(), c.Passwords.begin(), c.Passwords.end());
    window.btnExcelClick();
    EXPECT_EQ(dialogs.PasswordAttempts, c.Attempts);
    EXPECT_EQ(dialogs.PasswordFiles.value(0), kProtected);
    EXPECT_FALSE(dialogs.BusyCursorWhileAsked);
    auto* cbxSheet = Find<QComboBox>(window, "cbxSheet");
    if (c.Opens) {
      EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('\n').toStdString();
      ASSERT_EQ(cbxSheet->count(), 2);
      EXPECT_EQ(cbxSheet->itemText(0), "People");
      EXPECT_EQ(Column(Find<QTableWidget>(window, "sgExcel"), 1).mid(0, 3),
                QStringList({"Name", "Age", "Notes"}));
    } else {
      EXPECT_EQ(dialogs.Errors, QStringList({"Invalid password to open or create a file."}));
      EXPECT_EQ(cbxSheet->count(), 0);
    }
    for (const QString& line : LogLines(window)) {
      EXPECT_FALSE(line.contains("secret", Qt::CaseInsensitive)) << line.toStdString();
      EXPECT_FALSE(line.contains("wrong")) << line.toStdString();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(window.Busy());
  }
}

TEST(Window, ThePasswordDialogHidesTheTextAndSaysWhenItWasWrong) {
  TStandardDialogs dialogs;
  for (int attempt : {1, 2}) {
    QString label;
    bool hidden = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->objectName(), "PasswordDialog");
      label = dialog->labelText();
      hidden = dialog->textEchoMode() == QLineEdit::Password;
      dialog->setTextValue("typed");
      dialog->accept();
    });
    EXPECT_EQ(dialogs.WorkbookPassword(nullptr, "/data/book.xls", attempt), QString("typed"));
    EXPECT_TRUE(hidden);
    EXPECT_EQ(label, WorkbookPasswordPrompt("/data/book.xls", attempt));
    EXPECT_TRUE(label.contains("book.xls"));
    EXPECT_EQ(label.contains("密码错误"), attempt > 1);
  }
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
  EXPECT_EQ(dialogs.WorkbookPassword(nullptr, "/data/book.xls", 1), std::nullopt);
}

TEST(Window, AWholeImportThroughTheWindow) {
  const std::string database = TempPath("window.db");
  std::filesystem::remove(database);
  {
    data::TUniConnection db;
    db.ProviderName = "SQLite";
    db.Database = database;
    db.SpecificOptions["SQLite.CreateDatabase"] = "True";
    db.Connect();
    db.ExecSQL(
        "CREATE TABLE orders (OrderNo INTEGER, Customer TEXT, Price DOUBLE, OrderedAt DATETIME, Memo TEXT)");
  }
  TAnsweringDialogs dialogs;
  TfrmImporter window(&dialogs);
  window.show();
  auto* sgExcel = Find<QTableWidget>(window, "sgExcel");
  auto* sgMapping = Find<QTableWidget>(window, "sgMapping");

  dialogs.Answers = {kExample};
  QTest::mouseClick(Find<QToolButton>(window, "btnExcel"), Qt::LeftButton);
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("\n").toStdString();
  auto* sheets = Find<QComboBox>(window, "cbxSheet");
  ASSERT_EQ(sheets->count(), 2);
  EXPECT_EQ(sheets->itemText(0), "Orders");
  EXPECT_EQ(sheets->itemText(1), "Notes");
  EXPECT_EQ(sheets->currentIndex(), 0);
  EXPECT_EQ(Column(sgExcel, 0), (QStringList{"A", "B", "C", "D", "E", "F"}));
  EXPECT_EQ(Column(sgExcel, 1),
            (QStringList{"OrderNo", "Customer", "Item", "Quantity", "Price", "OrderedAt"}));
  EXPECT_EQ(LogLines(window).back().section("> ", 1), "Excel文件加载完成：" + kExample);

  auto* provider = Find<QComboBox>(window, "cbxProvider");
  provider->setCurrentIndex(4);
  ASSERT_EQ(provider->currentText(), "SQLite");
  window.cbxProviderChange(4);
  Find<QLineEdit>(window, "edtDatabase")->setText(QString::fromStdString(database));
  QTest::keyClicks(Find<QLineEdit>(window, "edtTName"), " orders ");
  QTest::mouseClick(Find<QToolButton>(window, "btnConnect"), Qt::LeftButton);
  EXPECT_EQ(LogLines(window).back().section("> ", 1), "数据库连接成功");
  ASSERT_EQ(sgMapping->rowCount(), 5);
  EXPECT_EQ(Column(sgMapping, 2), (QStringList{"OrderNo", "Customer", "Price", "OrderedAt", "Memo"}));
  EXPECT_EQ(Column(sgMapping, 3), (QStringList{"Integer", "WideMemo", "Float", "DateTime", "WideMemo"}));
  EXPECT_EQ(HeaderTexts(sgMapping)[2], "SQLite");

  Find<QMenu>(window, "PopupMenu1")->findChild<QAction*>("miMatch");
  for (QAction* action : Find<QMenu>(window, "PopupMenu1")->actions())
    if (action->objectName() == "miMatch") action->trigger();
  EXPECT_EQ(Column(sgMapping, 0), (QStringList{"A", "B", "E", "F", ""}));
  // Memo gets column C by hand: click the field, double-click the header.
  sgMapping->setCurrentCell(4, 1);
  sgExcel->setCurrentCell(2, 1);
  window.sgExcelDblClick();
  EXPECT_EQ(Column(sgMapping, 0).back(), "C");
  EXPECT_EQ(Column(sgMapping, 1).back(), "Item");

  const QString mappingFile = QString::fromStdString(TempPath("orders.json"));
  dialogs.Answers = {mappingFile};
  for (QAction* action : Find<QMenu>(window, "PopupMenu1")->actions())
    if (action->objectName() == "miSave") action->trigger();
  EXPECT_EQ(dialogs.ProposedNames, QStringList{"orders.json"});
  EXPECT_EQ(LogLines(window).back().section("> ", 1), "配置文件已保存为：" + mappingFile);

  QTest::mouseClick(Find<QToolButton>(window, "btnImport"), Qt::LeftButton);
  const QStringList log = LogLines(window);
  EXPECT_EQ(log[log.size() - 2].section("> ", 1), "数据导入完成，共[5行]");
  EXPECT_EQ(log.back().section("> ", 1), kSeparator);
  EXPECT_EQ(Find<QLabel>(window, "StatusPanel1")->text(), kSeparator);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("\n").toStdString();

  data::TUniConnection db;
  db.ProviderName = "SQLite";
  db.Database = database;
  db.Connect();
  data::TUniQuery query(&db);
  query.SetSQL("SELECT OrderNo, Customer, Price, OrderedAt, Memo FROM orders ORDER BY OrderNo");
  query.Open();
  ASSERT_EQ(query.RecordCount(), 5u);
  EXPECT_EQ(*query.Value(0, 0), "1001");
  EXPECT_EQ(*query.Value(0, 1), "张三");
  EXPECT_EQ(*query.Value(0, 2), "4.5");
  EXPECT_EQ(query.Value(0, 3)->substr(0, 16), "2021-05-08 09:30");
  EXPECT_EQ(*query.Value(4, 4), "Paper, 500 sheets");

  // A fresh connect empties the mapping; loading the saved file brings it back.
  QTest::mouseClick(Find<QToolButton>(window, "btnConnect"), Qt::LeftButton);
  EXPECT_EQ(Column(sgMapping, 0), (QStringList{"", "", "", "", ""}));
  dialogs.Answers = {mappingFile};
  window.miLoadClick();
  EXPECT_EQ(Column(sgMapping, 0), (QStringList{"A", "B", "E", "F", "C"}));
}

TEST(Window, ASecondStepCannotStartWhileOneRuns) {
  const std::string database = TempPath("busy.db");
  std::filesystem::remove(database);
  {
    data::TUniConnection db;
    db.ProviderName = "SQLite";
    db.Database = database;
    db.SpecificOptions["SQLite.CreateDatabase"] = "True";
    db.Connect();
    db.ExecSQL("CREATE TABLE t (OrderNo INTEGER)");
  }
  TAnsweringDialogs dialogs;
  TfrmImporter window(&dialogs);
  dialogs.Answers = {kExample};
  window.btnExcelClick();
  Find<QComboBox>(window, "cbxProvider")->setCurrentIndex(4);
  Find<QLineEdit>(window, "edtDatabase")->setText(QString::fromStdString(database));
  Find<QLineEdit>(window, "edtTName")->setText("t");
  window.btnConnectClick();
  window.miMatchClick();
  dialogs.Asked.clear();
  bool clickedWhileBusy = false;
  // The import's log line pumps events: this click arrives in the middle of the import and is ignored.
  QTimer::singleShot(0, &window, [&] {
    clickedWhileBusy = window.Busy();
    window.btnExcelClick();
  });
  window.btnImportClick();
  EXPECT_TRUE(clickedWhileBusy);
  EXPECT_TRUE(dialogs.Asked.isEmpty());
  EXPECT_EQ(LogLines(window).back().section("> ", 1), kSeparator);
}

TEST(Window, TheSkyStyleIsCompiledIn) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(ApplyStyle(*app).isEmpty());
  EXPECT_TRUE(app->styleSheet().contains("RzPageControl1"));
  EXPECT_FALSE(ApplyStyle(*app, ":/styles/Missing.qss").isEmpty());
  app->setStyleSheet(QString());
}

TEST(Window, TheImportRunsBesideTheWindowAndCancelKeepsWholeBatches) {
  TManyRowsWindow w("cancel");
  TfrmImporter& window = *w.Window;
  auto* btnCancel = Find<QToolButton>(window, "btnCancel");
  auto* chkResume = Find<QCheckBox>(window, "chkResume");
  EXPECT_TRUE(btnCancel->isHidden());
  EXPECT_TRUE(chkResume->isHidden());
  const int linesBefore = static_cast<int>(LogLines(window).size());

  // While the first batch waits for the database, the window goes on handling its timer; Cancel is clicked
  // then, and the lock is given up: that batch commits and nothing after it is sent.
  w.Lock();
  int ticks = 0;
  bool busy = false, cancelShown = false;
  QTimer timer;
  timer.setInterval(50);
  QObject::connect(&timer, &QTimer::timeout, &window, [&] {
    if (++ticks == 1) {
      busy = window.Busy();
      cancelShown = btnCancel->isVisible();
    }
    if (ticks == 6) {
      timer.stop();
      QTest::mouseClick(btnCancel, Qt::LeftButton);
      w.Release();
    }
  });
  timer.start();
  QTest::mouseClick(Find<QToolButton>(window, "btnImport"), Qt::LeftButton);

  EXPECT_EQ(ticks, 6);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(cancelShown);
  EXPECT_EQ(window.Importer().Outcome(), TImportOutcome::Cancelled);
  EXPECT_EQ(window.Importer().Counts().Committed, 100u);
  EXPECT_EQ(w.Rows(), (std::vector<std::string>{"100", "2", "101"}));
  EXPECT_TRUE(btnCancel->isHidden());
  EXPECT_FALSE(window.Busy());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(w.Dialogs.Errors.isEmpty()) << w.Dialogs.Errors.join('\n').toStdString();
  auto* counts = Find<QLabel>(window, "StatusCounts");
  EXPECT_TRUE(counts->isVisible());
  EXPECT_TRUE(counts->text().startsWith("已提交 100 行，")) << counts->text().toStdString();
  // The worker's lines arrive in the order written, each with the time it was written.
  const QStringList lines = LogLines(window).mid(linesBefore);
  ASSERT_FALSE(lines.isEmpty());
  QString previous;
  for (const QString& line : lines) {
    const QString stamp = line.left(23);
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}> ").match(line).hasMatch())
        << line.toStdString();
    EXPECT_LE(previous, stamp);
    previous = stamp;
  }
  EXPECT_GE(lines.indexOf(QRegularExpression("^.{23}> " + kSeparator + "$")), 0);

  // The cancelled import can be resumed: the choice applies to the next import only.
  ASSERT_TRUE(chkResume->isVisible());
  EXPECT_FALSE(chkResume->isChecked());
  chkResume->setChecked(true);
  window.btnImportClick();
  EXPECT_TRUE(window.Importer().Resume);
  EXPECT_EQ(window.Importer().Outcome(), TImportOutcome::Committed);
  EXPECT_TRUE(chkResume->isHidden());
  // The resumed import went on after the last committed row: every row of the sheet is there once.
  EXPECT_EQ(w.Rows(), (std::vector<std::string>{"2000", "2", "2001"}));
  {
    data::TUniConnection db;
    w.Connect(db);
    data::TUniQuery query(&db);
    query.SetSQL("SELECT COUNT(DISTINCT n) FROM many");
    query.Open();
    EXPECT_EQ(query.Value(0, 0).value_or(""), "2000");
  }
  window.btnImportClick();
  EXPECT_FALSE(window.Importer().Resume);
}

TEST(Window, ClosingOrDestroyingTheWindowDuringAnImportStopsItFirst) {
  {
    SCOPED_TRACE("closed: the window closes once the import has ended");
    TManyRowsWindow w("close");
    TfrmImporter& window = *w.Window;
    w.Lock();
    bool closedAtOnce = true;
    QTimer::singleShot(100, &window, [&] {
      closedAtOnce = window.close();
      w.Release();
    });
    window.btnImportClick();
    EXPECT_FALSE(closedAtOnce);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.Importer().Outcome(), TImportOutcome::Cancelled);
    EXPECT_EQ(w.Rows()[0], "100");
  }
  {
    SCOPED_TRACE("destroyed: the import stops and is waited for");
    TManyRowsWindow w("destroy");
    TfrmImporter* window = w.Window.get();
    w.Lock();
    QTimer::singleShot(100, [&] {
      w.Release();
      w.Window.reset();
    });
    window->btnImportClick();
    EXPECT_EQ(w.Window, nullptr);
    EXPECT_EQ(w.Rows()[0], "100");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST(Window, TheErrorPolicyTravelsWithTheMappingFile) {
  TManyRowsWindow w("options");
  TfrmImporter& window = *w.Window;
  auto* skip = Find<QCheckBox>(window, "chkSkipBadRows");
  EXPECT_EQ(skip->text(), "Skip bad rows");
  EXPECT_FALSE(skip->isChecked());
  skip->setChecked(true);
  window.Importer().MaxRejects = 25;
  const std::string file = TempPath("options.json");
  w.Dialogs.Answers = {QString::fromStdString(file)};
  window.miSaveClick();
  EXPECT_EQ(ReadFile(file), R"([["A","n","n","Integer"],{"maxRejects":25,"onError":"skip"}])");
  EXPECT_EQ(LogLines(window).back().section("> ", 1), "配置文件已保存为：" + QString::fromStdString(file));

  skip->setChecked(false);
  window.Importer().MaxRejects = 1000;
  window.btnConnectClick();  // empties the mapping
  w.Dialogs.Answers = {QString::fromStdString(file)};
  window.miLoadClick();
  EXPECT_TRUE(skip->isChecked());
  EXPECT_EQ(window.Importer().MaxRejects, 25u);
  EXPECT_EQ(Column(Find<QTableWidget>(window, "sgMapping"), 0), QStringList{"A"});

  // A file of rows only maps as before and leaves the options as they are.
  std::ofstream(file, std::ios::trunc) << R"([["A","n","n","Integer"]])";
  window.btnConnectClick();
  w.Dialogs.Answers = {QString::fromStdString(file)};
  window.miLoadClick();
  EXPECT_TRUE(w.Dialogs.Errors.isEmpty()) << w.Dialogs.Errors.join('\n').toStdString();
  EXPECT_EQ(Column(Find<QTableWidget>(window, "sgMapping"), 0), QStringList{"A"});
  EXPECT_TRUE(skip->isChecked());
  EXPECT_EQ(window.Importer().MaxRejects, 25u);

  // The import takes the policy from the checkbox and ends with its counts in the status bar.
  window.btnImportClick();
  EXPECT_EQ(window.Importer().OnError, TErrorPolicy::Skip);
  EXPECT_EQ(window.Importer().Outcome(), TImportOutcome::Committed);
  EXPECT_EQ(Find<QLabel>(window, "StatusCounts")->text(), "已提交 2000 行，拒绝 0 行，未处理 0 行");
  // With Skip the log ends with the counts line after the closing lines.
  EXPECT_EQ(Find<QLabel>(window, "StatusPanel1")->text(),
            QString::fromStdString(ImportCountsText(window.Importer().Counts())));
  EXPECT_TRUE(Find<QCheckBox>(window, "chkResume")->isHidden());
}
