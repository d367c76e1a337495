// Shared pieces of the importer tests: workbooks built in memory, a host that records the log, and the
// databases the tests write to (SQLite always; MariaDB and PostgreSQL when scripts/with-servers.sh runs).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../ScratchFolder.h"
#include "DataAccess.h"
#include "Importer.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace xlimport::test {

// A cell record that hands out a prepared value of any kind.
class TValueRecord final : public tabulix::TCellRecord {
 public:
  explicit TValueRecord(tabulix::TCellValue value) : value_(std::move(value)) {}
  int RecordId() const override { return tabulix::recid::kNumber; }
  void GetValue(tabulix::TCellValue& destination, const tabulix::TCellValueContext&) const override {
    destination = value_;
  }

 private:
  tabulix::TCellValue value_;
};

// Builds a workbook model sheet by sheet; rows and columns are 1-based like the workbook object's.
class TBookBuilder {
 public:
  TBookBuilder() : book_(std::make_unique<tabulix::TWorkbook>()) {
    book_->Globals.Windows.push_back(tabulix::TWindow1Record{});
  }
  TBookBuilder& Sheet(const std::string& name) {
    book_->Globals.BoundSheets.push_back(tabulix::TBoundSheetRecord{0, {}, {}, name, {}});
    book_->Sheets.push_back(
        std::make_unique<tabulix::TWorkSheet>(tabulix::TSheetKind::Worksheet, &book_->Globals));
    return *this;
  }
  TBookBuilder& Set(int row, int column, tabulix::TCellValue value, int xf = 0) {
    Cells().AddCell(tabulix::TCell::MakeCell(column - 1, xf, new TValueRecord(std::move(value))), row - 1);
    return *this;
  }
  TBookBuilder& Text(int row, int column, const std::string& text) {
    return Set(row, column, tabulix::TCellValue::MakeString(text));
  }
  TBookBuilder& Number(int row, int column, double number, int xf = 0) {
    return Set(row, column, tabulix::TCellValue::MakeNumber(number), xf);
  }
  TBookBuilder& Blank(int row, int column, int xf = 15) {
    Cells().AddCell(tabulix::TCell::MakeCell(column - 1, xf, tabulix::TBlankRecord::Shared()), row - 1);
    return *this;
  }
  TBookBuilder& Header(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) Text(1, static_cast<int>(i) + 1, texts[i]);
    return *this;
  }
  tabulix::TWorkbookGlobals& Globals() { return book_->Globals; }
  void LoadInto(tabulix::TXlsFile& xls) {
    xls.AdoptLoadedWorkbook(std::move(book_), tabulix::TFileFormats::Xls);
  }

 private:
  tabulix::TCellList& Cells() { return *book_->Sheets.back()->Cells(); }
  std::unique_ptr<tabulix::TWorkbook> book_;
};

class TRecordingHost final : public IImporterHost {
 public:
  void WriteLog(const std::string& message) override { Lines.push_back(message); }
  void SetBusy(bool busy) override { BusyChanges.push_back(busy); }
  std::string Last() const { return Lines.empty() ? std::string() : Lines.back(); }
  std::vector<std::string> Lines;
  std::vector<bool> BusyChanges;
};

// The importer with a workbook loaded as if "Excel" had opened a file of that name.
inline void LoadBook(TImporter& importer, TBookBuilder& book, const std::string& fileName = "book.xls") {
  book.LoadInto(importer.Xls());
  importer.WorkbookOpened(fileName);
}

// A database the tests can write to.
struct TTarget {
  std::string Name;  // for test names: "SQLite", "MariaDB", "PostgreSQL"
  TConnectionSettings Settings;
};

inline void PrintTo(const TTarget& target, std::ostream* out) {
  *out << target.Name;
}

inline std::string TempPath(const std::string& name) {
  return testing_support::ScratchPath("xlimport-importer-", name);
}

// The databases the parameterised tests run against. The list is fixed so that every case is registered even
// where the servers are not running; a case skips itself when its database's variables are absent.
inline const std::vector<std::string>& TargetNames() {
  static const std::vector<std::string> names = {"SQLite", "MariaDB", "PostgreSQL"};
  return names;
}

inline TTarget SqliteTarget() {
  return {"SQLite", {"SQLite", "", "", "", TempPath("importer.db"), ""}};
}

// The connection details of a database from the XLIMPORT_TEST_* variables; nothing when they are absent.
inline std::optional<TTarget> TargetFor(const std::string& name) {
  auto env = [](const char* variable) -> std::string {
    const char* v = std::getenv(variable);
    return v ? v : "";
  };
  if (name == "SQLite") return SqliteTarget();
  const std::string prefix = name == "MariaDB" ? "XLIMPORT_TEST_MYSQL_" : "XLIMPORT_TEST_PG_";
  auto part = [&](const char* what) { return env((prefix + what).c_str()); };
  if (part("HOST").empty()) return std::nullopt;
  return TTarget{name,
                 {name == "MariaDB" ? "MySQL" : "PostgreSQL", part("USER"), part("PASSWORD"),
                  part("HOST") + ":" + part("PORT"), part("DATABASE"), ""}};
}

// Fixture base for tests that run against every database.
class TEveryDatabase : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto found = TargetFor(GetParam());
    if (!found)
      GTEST_SKIP() << "XLIMPORT_TEST_* variables are not set: the " << GetParam()
                   << " case needs the test servers (run under scripts/with-servers.sh)";
    target = *found;
  }
  TTarget target;
};

// A connection of the test's own, for setting tables up and reading them back.
inline std::unique_ptr<data::TUniConnection> OpenDirect(const TTarget& target) {
  auto db = std::make_unique<data::TUniConnection>();
  db->ProviderName = target.Settings.Provider;
  db->Username = target.Settings.Username;
  db->Password = target.Settings.Password;
  std::string server = target.Settings.Server;
  if (const auto colon = server.find(':'); colon != std::string::npos) {
    db->Port = std::atoi(server.c_str() + colon + 1);
    server.erase(colon);
  }
  db->Server = server;
  db->Database = target.Settings.Database;
  db->SpecificOptions["SQLite.CreateDatabase"] = "True";
  db->Connect();
  return db;
}

// Rows of a query as text ("NULL" for NULL), fields joined by "|".
inline std::vector<std::string> ReadRows(data::TUniConnection& db, const std::string& sql) {
  data::TUniQuery query(&db);
  query.SetSQL(sql);
  query.Open();
  std::vector<std::string> rows;
  for (size_t r = 0; r < query.RecordCount(); ++r) {
    std::string line;
    for (size_t f = 0; f < query.Fields().size(); ++f) {
      if (f) line += "|";
      const auto& v = query.Value(r, f);
      line += v ? *v : "NULL";
    }
    rows.push_back(line);
  }
  return rows;
}

// Records RFC 4180 (quoted fields, doubled quotes, line breaks inside quotes).
inline std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF";
  return records;
}

// The counts of an import field by field, so that a difference names the field.
inline void ExpectCounts(const TImportCounts& counts, const TImportCounts& expected) {
  EXPECT_EQ(counts.Read, expected.Read);
  EXPECT_EQ(counts.Committed, expected.Committed);
  EXPECT_EQ(counts.Rejected, expected.Rejected);
  EXPECT_EQ(counts.NotReached, expected.NotReached);
  EXPECT_EQ(counts.LastCommittedRow, expected.LastCommittedRow);
}

inline void Recreate(data::TUniConnection& db, const std::string& table, const std::string& columns) {
  db.ExecSQL("DROP TABLE IF EXISTS " + table);
  db.ExecSQL("CREATE TABLE " + table + " (" + columns + ")");
}

inline std::string TargetName(const testing::TestParamInfo<std::string>& info) {
  return info.param;
}

}  // namespace xlimport::test
