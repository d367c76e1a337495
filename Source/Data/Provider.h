// Internal interface between TUniConnection/TUniQuery and the per-database providers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DataAccess.h"

namespace xlimport::data::detail {

// Decides how statement text is lexed (quotes, comments) and how placeholders are written.
enum class Dialect { MySql, Postgres, Sqlite, SqlServer, Oracle, Odbc };

// Statement text with its :Name placeholders rewritten into the dialect's own form.
struct ParsedSql {
  std::string Text;
  std::vector<std::string> Names;        // distinct parameter names, in order of first appearance
  std::vector<std::size_t> Occurrences;  // parameter index of each placeholder, in text order
};
ParsedSql ParseSql(std::string_view sql, Dialect dialect);

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// A statement prepared for array execution. Lives no longer than its Session.
class Statement {
 public:
  virtual ~Statement() = default;
  // Runs elements offset .. offset+count-1 of every parameter. The caller handles the transaction.
  virtual void Execute(const TParams& params, std::size_t offset, std::size_t count) = 0;
};

// One open native connection.
class Session {
 public:
  virtual ~Session() = default;
  virtual Dialect SqlDialect() const = 0;
  virtual std::string QuoteIdentifier(std::string_view name) const;
  virtual void ExecDirect(std::string_view sql) = 0;
  virtual void Query(std::string_view sql, std::vector<TField>& fields, Rows& rows) = 0;
  virtual std::unique_ptr<Statement> Prepare(const ParsedSql& sql, const TParams& params) = 0;
  virtual void Begin() = 0;
  // Begin for a transaction of one call (ExecDirect, Query or one Statement::Execute) that Commit or Rollback
  // ends right after it. A session may leave the transaction unstarted where that one call is atomic by
  // itself (one statement under the server's autocommit), sparing two round trips.
  virtual void BeginForOneCall() { Begin(); }
  virtual void Commit() = 0;
  // Whether Begin .. Commit makes the work between them one unit (an ODBC driver may say it cannot).
  virtual bool SupportsTransactions() const { return true; }
  // Runs sql inside the open transaction, then commits; a provider may send both at once.
  virtual void CommitWith(std::string_view sql) {
    ExecDirect(sql);
    Commit();
  }
  virtual void Rollback() = 0;
};

// Each database client library is loaded only when a connection of its kind is made, so that commands which
// never connect do not pay for mapping them at start-up: every provider is a module of its own
// (xlimport-provider-NAME.so) exporting kProviderEntryName, a TProviderEntry that calls its Connect function.
using TProviderEntry = Session* (*)(const TUniConnection& settings, Dialect dialect);
inline constexpr const char* kProviderEntryName = "xlimport_provider_connect";
// Loads the module of a provider ("mysql", "postgres", "sqlite", "odbc") on first use, from the folder of the
// library that holds this code (or of the running program when linked into it), and connects through it.
// Modules stay loaded: their sessions and code may be in use until the process ends.
std::unique_ptr<Session> ConnectThroughModule(std::string_view module, const TUniConnection& settings,
                                              Dialect dialect);

// The Connect functions of the provider modules.
std::unique_ptr<Session> ConnectMySql(const TUniConnection& settings);
std::unique_ptr<Session> ConnectPostgres(const TUniConnection& settings);
std::unique_ptr<Session> ConnectSqlite(const TUniConnection& settings);
// "SQL Server", "Oracle" and "ODBC" providers.
std::unique_ptr<Session> ConnectOdbc(const TUniConnection& settings, Dialect dialect);
// The DSN-less connection string for a driver: SERVER/PORT/DATABASE/UID/PWD, Oracle's DBQ, plus the option
// "ODBC.ConnectionString" appended.
std::string OdbcConnectionString(const TUniConnection& settings, Dialect dialect, const std::string& driver);

// ---- helpers shared by the providers (Common.cpp) ----

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The text with ASCII capitals made small.
std::string LowerAscii(std::string text);
// The option's value, looked up case-insensitively; nullopt when absent.
std::optional<std::string> Option(const TUniConnection& settings, std::string_view name);
bool OptionIsTrue(const TUniConnection& settings, std::string_view name, bool fallback);

// How a parameter's elements of one batch are sent: one native type for the whole column.
enum class BindKind { Null, Text, Int32, Int64, Double, DateTime };
// The common kind of elements offset .. offset+count-1: Null when all are NULL, the elements' kind when they
// agree, Int64 for a mix of 32- and 64-bit integers, Text for any other mix.
BindKind ChooseBindKind(const TParam& param, std::size_t offset, std::size_t count);

enum class DateTimePart { DateOnly, TimeOnly, Both };
DateTimePart DateTimePartFor(TFieldType type);
// "YYYY-MM-DD", "HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS.mmm" (milliseconds only when not zero).
void AppendDateTime(std::string& out, const TDateTimeParts& dt, DateTimePart part);
// The element's text form (shortest round-trip text for doubles); not for NULL.
void AppendValueText(std::string& out, const TParamValue& value, TFieldType type);

// Matches "INSERT INTO target [(columns)] VALUES (p, p, ...)" where every value is one placeholder written as
// the dialect renders it, each parameter once. Gives the target, the column list (empty when absent) and, per
// value, its parameter index.
struct PlainInsert {
  std::string Target;
  std::vector<std::string> Columns;
  std::vector<std::size_t> ValueParams;
};
std::optional<PlainInsert> MatchPlainInsert(const ParsedSql& sql, Dialect dialect);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace xlimport::data::detail
