// SQLite, embedded. A batch is one prepared statement stepped once per row inside the caller's transaction.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "FailureClass.h"
#include "Provider.h"

namespace xlimport::data::detail {
namespace {

bool Contains(const std::string& upper, std::string_view word) {
  return upper.find(word) != std::string::npos;
}

// SQLite keeps the declared type text; map it the way its affinity rules read it, with the common names
// for dates, decimals and booleans that SQLite itself stores as numbers or text.
TFieldType MapDeclaredType(const char* declared, int& size) {
  size = 0;
  if (!declared || !*declared) return ftWideString;
  std::string t(declared);
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (const auto paren = t.find('('); paren != std::string::npos) size = std::atoi(t.c_str() + paren + 1);
  const auto starts = [&](std::string_view w) { return t.rfind(w, 0) == 0; };
  if (Contains(t, "BIGINT") || Contains(t, "INT8") || Contains(t, "INT64")) return ftLargeint;
  if (Contains(t, "SMALLINT") || Contains(t, "INT2")) return ftSmallint;
  if (Contains(t, "TINYINT")) return ftShortint;
  if (Contains(t, "INT")) return ftInteger;
  if (starts("BOOL") || starts("BIT")) return ftBoolean;
  if (Contains(t, "GUID") || Contains(t, "UUID")) return ftGuid;
  if (starts("NCHAR") || starts("CHAR") || starts("CHARACTER(")) return ftFixedWideChar;
  if (Contains(t, "CLOB") || Contains(t, "TEXT")) {
    size = 0;
    return ftWideMemo;
  }
  if (Contains(t, "CHAR")) return ftWideString;
  if (Contains(t, "BLOB") || Contains(t, "BINARY")) return ftBlob;
  if (Contains(t, "REAL") || Contains(t, "DOUB") || Contains(t, "FLOA")) {
    size = 0;
    return ftFloat;
  }
  if (Contains(t, "MONEY") || Contains(t, "CURRENCY")) return ftCurrency;
  if (Contains(t, "DEC") || Contains(t, "NUMERIC")) {
    size = 0;
    return ftFMTBcd;
  }
  if (Contains(t, "DATETIME") || Contains(t, "TIMESTAMP")) return ftDateTime;
  if (Contains(t, "DATE")) return ftDate;
  if (Contains(t, "TIME")) return ftTime;
  return ftWideString;
}

class SqliteSession final : public Session {
 public:
  explicit SqliteSession(const TUniConnection& settings) {
    if (settings.Database.empty()) throw EDatabaseError("No SQLite database file is given");
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (OptionIsTrue(settings, "SQLite.CreateDatabase", false)) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(settings.Database.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw EDatabaseError(message + ": " + settings.Database);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~SqliteSession() override { sqlite3_close_v2(db_); }

  Dialect SqlDialect() const override { return Dialect::Sqlite; }
  sqlite3* Handle() const { return db_; }
  [[noreturn]] void ThrowError() const { throw Failure(sqlite3_errmsg(db_)); }
  // A failure with the connection's last result code.
  EDatabaseError Failure(const std::string& message) const {
    const int code = sqlite3_extended_errcode(db_);
    return EDatabaseError(message, FailureKindOfSqliteCode(code), std::to_string(code));
  }

  void ExecDirect(std::string_view sql) override {
    const std::string text(sql);
    char* error = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw Failure(message);
    }
  }

  void Query(std::string_view sql, std::vector<TField>& fields, Rows& rows) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
      ThrowError();
    const int columns = sqlite3_column_count(stmt);
    for (int k = 0; k < columns; ++k) {
      TField& f = fields.emplace_back();
      f.FieldName = sqlite3_column_name(stmt, k);
      const char* declared = sqlite3_column_decltype(stmt, k);
      f.DataType = MapDeclaredType(declared, f.Size);
      f.NativeType = declared ? declared : "";
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      auto& row = rows.emplace_back(static_cast<std::size_t>(columns));
      for (int k = 0; k < columns; ++k) {
        if (sqlite3_column_type(stmt, k) == SQLITE_NULL) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, k));
        row[k].emplace(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, k)));
      }
    }
    if (rc != SQLITE_DONE) {
      const EDatabaseError failure = Failure(sqlite3_errmsg(db_));
      sqlite3_finalize(stmt);
      throw failure;
    }
    sqlite3_finalize(stmt);
  }

  std::unique_ptr<Statement> Prepare(const ParsedSql& sql, const TParams& params) override;

  void Begin() override { ExecDirect("BEGIN IMMEDIATE"); }
  void Commit() override { ExecDirect("COMMIT"); }
  void Rollback() override {
    if (!sqlite3_get_autocommit(db_)) ExecDirect("ROLLBACK");
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(SqliteSession& session, const ParsedSql& sql)
      : session_(session), occurrences_(sql.Occurrences) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(session_.Handle(), sql.Text.data(), static_cast<int>(sql.Text.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt_, &tail) != SQLITE_OK) {
      session_.ThrowError();
    }
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void Execute(const TParams& params, std::size_t offset, std::size_t count) override {
    // Date-times are bound as text kept here, one buffer per placeholder, so that SQLite need not copy
    // each one: a buffer changes only when its placeholder is bound again. The bindings are cleared before
    // the buffers go.
    dateTexts_.resize(occurrences_.size());
    struct TClearBindings {
      sqlite3_stmt* stmt;
      ~TClearBindings() { sqlite3_clear_bindings(stmt); }
    } clearBindings{stmt_};
    for (std::size_t r = offset; r < offset + count; ++r) {
      for (std::size_t k = 0; k < occurrences_.size(); ++k) {
        const TParam& param = params[occurrences_[k]];
        const TParamValue& v = param.Value(r);
        const int index = static_cast<int>(k + 1);
        int rc = SQLITE_OK;
        switch (v.Kind) {
          case TValueKind::Null:
            rc = sqlite3_bind_null(stmt_, index);
            break;
          case TValueKind::String:
            rc = sqlite3_bind_text(stmt_, index, v.Text.data(), static_cast<int>(v.Text.size()),
                                   SQLITE_STATIC);
            break;
          case TValueKind::Int32:
          case TValueKind::Int64:
            rc = sqlite3_bind_int64(stmt_, index, v.Int);
            break;
          case TValueKind::Double:
            rc = sqlite3_bind_double(stmt_, index, v.Float);
            break;
          case TValueKind::DateTime: {
            // Stored as the text SQLite's own date functions read and write.
            std::string& text = dateTexts_[k];
            text.clear();
            AppendValueText(text, v, param.DataType);
            rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            break;
          }
        }
        if (rc != SQLITE_OK) session_.ThrowError();
      }
      const int rc = sqlite3_step(stmt_);
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        const EDatabaseError failure = session_.Failure(sqlite3_errmsg(session_.Handle()));
        sqlite3_reset(stmt_);
        throw failure;
      }
      sqlite3_reset(stmt_);
    }
  }

 private:
  SqliteSession& session_;
  std::vector<std::size_t> occurrences_;
  std::vector<std::string> dateTexts_;  // by placeholder, see Execute
  sqlite3_stmt* stmt_ = nullptr;
};

std::unique_ptr<Statement> SqliteSession::Prepare(const ParsedSql& sql, const TParams&) {
  return std::make_unique<SqliteStatement>(*this, sql);
}

}  // namespace

std::unique_ptr<Session> ConnectSqlite(const TUniConnection& settings) {
  return std::make_unique<SqliteSession>(settings);
}

}  // namespace xlimport::data::detail

// The entry the provider loader looks up in this module.
extern "C" __attribute__((visibility("default"))) xlimport::data::detail::Session* xlimport_provider_connect(
    const xlimport::data::TUniConnection& settings, xlimport::data::detail::Dialect dialect) {
  (void)dialect;
  return xlimport::data::detail::ConnectSqlite(settings).release();
}
