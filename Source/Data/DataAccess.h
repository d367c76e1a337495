// Data access layer: connections to MySQL/MariaDB, PostgreSQL, SQLite, SQL Server and Oracle (the last two,
// and any other database with an ODBC driver, through unixODBC), table description and array-bound batches.
//
// Contracts:
// - A TUniQuery borrows its TUniConnection; the connection must outlive every query linked to it, or the
// query
//   must be unlinked (SetConnection(nullptr)) first. Closing a connection releases the prepared statements of
//   its queries; they are prepared again on the next Execute.
// - Every failure is an EDatabaseError whose message is the database's or driver's own text. The connection's
//   password never appears in a message.
// - With AutoCommit on (the default), each Execute/ExecSQL is one transaction: a batch's rows commit together
//   after success, and nothing of a failed batch stays. With AutoCommit off, work accumulates in one
//   transaction until Commit() or Rollback(); a failed batch rolls that whole transaction back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xlimport::data {

// The field types of the layer, ordinals 0 to 51; the order is part of the interface.
enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle,
};
inline constexpr int kFieldTypeCount = 52;

// "WideString" for ftWideString: the name without its "ft" prefix. Out-of-range values give "".
std::string_view FieldTypeName(TFieldType type);
// "ftWideString" for ftWideString.
std::string_view FieldTypeFullName(TFieldType type);

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A calendar date and time of day with millisecond precision; years 1 to 9999.
struct TDateTimeParts {
  std::int16_t Year = 1;
  std::uint8_t Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  std::uint16_t Millisecond = 0;
};

// Day serial: whole days since 30 Dec 1899, the fraction the time of day. A negative serial counts days
// before that date while its fraction still runs forward from midnight (-1.25 is 29 Dec 1899 06:00). Rounded
// to the nearest millisecond. Throws EDatabaseError for NaN, infinities and dates outside years 1 to 9999.
TDateTimeParts DateTimeFromSerial(double serial);
double SerialFromDateTime(const TDateTimeParts& parts);

// The same moment as milliseconds since 30 Dec 1899 00:00 on one running clock (-1.25 gives -64,800,000): the
// form a date-time parameter element keeps. Same rounding and failures as DateTimeFromSerial.
std::int64_t DateTimeMillisecondsFromSerial(double serial);
TDateTimeParts DateTimeFromMilliseconds(std::int64_t milliseconds);
std::int64_t MillisecondsFromDateTime(const TDateTimeParts& parts);

struct TField {
  std::string FieldName;
  TFieldType DataType = ftUnknown;
  // Declared size where the database gives one (characters for text, bytes for binary), otherwise 0.
  int Size = 0;
  std::string NativeType;  // the database's own type name or code, for diagnostics
};

enum class TValueKind : std::uint8_t { Null, String, Int32, Int64, Double, DateTime };

// One array element of a parameter. A date-time keeps its milliseconds since 30 Dec 1899 (see
// DateTimeMillisecondsFromSerial) in Int: a provider that sends a count of time units needs no calendar
// date, and the element stays small.
struct TParamValue {
  TValueKind Kind = TValueKind::Null;
  std::int64_t Int = 0;
  double Float = 0;
  std::string Text;

  // Kind DateTime: the calendar date and time of day.
  TDateTimeParts DateTimeParts() const { return DateTimeFromMilliseconds(Int); }
};

class TParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;

  // Element setters; j must be below the parameter's ValueCount (throws std::out_of_range otherwise). Defined
  // here: an import calls them for every cell, and calls into the shared library cost more than the work.
  void SetAsString(std::size_t j, std::string_view text) {
    TParamValue& v = At(j);
    v.Kind = TValueKind::String;
    v.Text.assign(text.data(), text.size());
  }
  void SetAsInteger(std::size_t j, std::int32_t value) {
    TParamValue& v = At(j);
    v.Kind = TValueKind::Int32;
    v.Int = value;
  }
  void SetAsLargeInt(std::size_t j, std::int64_t value) {
    TParamValue& v = At(j);
    v.Kind = TValueKind::Int64;
    v.Int = value;
  }
  void SetAsFloat(std::size_t j, double value) {
    TParamValue& v = At(j);
    v.Kind = TValueKind::Double;
    v.Float = value;
  }
  // A day serial (see DateTimeFromSerial); throws EDatabaseError when it is not a representable date.
  void SetAsDateTime(std::size_t j, double daySerial) {
    TParamValue& v = At(j);
    v.Int = DateTimeMillisecondsFromSerial(daySerial);
    v.Kind = TValueKind::DateTime;
  }
  // A variant holding a string: sent as text and converted by the database to the column's type.
  void SetVariantString(std::size_t j, std::string_view text) { SetAsString(j, text); }
  void Clear(std::size_t j) { At(j).Kind = TValueKind::Null; }  // SQL NULL

  const TParamValue& Value(std::size_t j) const { return values_.at(j); }
  std::size_t ValueCount() const { return values_.size(); }

 private:
  friend class TParams;
  TParamValue& At(std::size_t j) {
    if (j >= values_.size()) ThrowBeyondEnd(j);
    return values_[j];
  }
  [[noreturn]] void ThrowBeyondEnd(std::size_t j) const;
  std::vector<TParamValue> values_;
};

// Parameters in the order of their first appearance in the statement text. A name used twice is one
// parameter.
class TParams {
 public:
  std::size_t Count() const { return params_.size(); }
  TParam& operator[](std::size_t i) { return params_.at(i); }
  const TParam& operator[](std::size_t i) const { return params_.at(i); }
  TParam* FindParam(std::string_view name);  // case-insensitive; nullptr when absent

  // Array length of every parameter. Setting it resets all elements to NULL (their text buffers are kept).
  std::size_t ValueCount() const { return valueCount_; }
  void SetValueCount(std::size_t n);
  // The same length, for a caller that sets every element it sends: the elements kept keep their values,
  // only new ones are NULL.
  void ResizeValues(std::size_t n);

 private:
  friend class TUniQuery;
  std::vector<TParam> params_;
  std::size_t valueCount_ = 0;
};

class TUniQuery;
namespace detail {
class Session;
}

class TUniConnection {
 public:
  // "MySQL", "PostgreSQL", "SQLite", "SQL Server", "Oracle" or "ODBC" (case-insensitive).
  std::string ProviderName;
  std::string Username;
  std::string Password;
  // Host name or address. For Oracle also host:port:SID or host:port/service.
  std::string Server;
  int Port = 0;  // 0: the provider's default
  // Database name; for SQLite the database file's path.
  std::string Database;
  // Provider-specific options (see docs/data-types.md), e.g. "Oracle.Direct" = "True",
  // "ODBC.Driver" = "PostgreSQL Unicode", "SQLite.CreateDatabase" = "True".
  std::map<std::string, std::string> SpecificOptions;
  bool AutoCommit = true;
  // Interactive login dialogs are never shown; the flag is kept for callers that set it.
  bool LoginPrompt = false;

  TUniConnection();
  ~TUniConnection();
  TUniConnection(const TUniConnection&) = delete;
  TUniConnection& operator=(const TUniConnection&) = delete;

  // Connects with the current settings; closes an open connection first.
  void Connect();
  void Close();
  bool Connected() const { return session_ != nullptr; }

  // Runs one statement without parameters (DDL, DML), inside its own transaction when AutoCommit is on.
  void ExecSQL(std::string_view sql);
  // Quotes a table or field name in the connected database's dialect ("name", `name` or [name]).
  std::string QuoteIdentifier(std::string_view name) const;
  // Ends the transaction opened while AutoCommit is off. No-ops when none is open.
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

 private:
  friend class TUniQuery;
  detail::Session& RequireSession();
  // Runs work inside the connection's transaction rules (see the file comment).
  template <class Work>
  void InTransactionScope(Work&& work);
  void Attach(TUniQuery* query);
  void Detach(TUniQuery* query);
  std::string Scrub(std::string message) const;
  [[noreturn]] void Fail(const std::exception& e) const;

  std::unique_ptr<detail::Session> session_;
  std::vector<TUniQuery*> queries_;
  bool inTransaction_ = false;
};

namespace detail {
class Statement;
struct ParsedSql;
}  // namespace detail

class TUniQuery {
 public:
  TUniQuery();
  explicit TUniQuery(TUniConnection* connection);
  ~TUniQuery();
  TUniQuery(const TUniQuery&) = delete;
  TUniQuery& operator=(const TUniQuery&) = delete;

  void SetConnection(TUniConnection* connection);  // borrowed
  TUniConnection* Connection() const { return connection_; }

  // Statement text with :Name placeholders (:P0, :P1, ...). Placeholders inside quoted strings, quoted
  // identifiers and comments are left alone; "::" is not a placeholder. Setting the text closes the query and
  // rebuilds Params.
  void SetSQL(std::string sql);
  const std::string& SQL() const { return sql_; }
  void ClearSQL() { SetSQL(std::string()); }

  // Runs a statement without parameters that returns rows and reads its field description and all its rows
  // (as text). A probe such as "SELECT * FROM t WHERE 1=2" returns no rows and only describes the fields.
  void Open();
  void Close();
  bool Active() const { return active_; }
  const std::vector<TField>& Fields() const { return fields_; }
  // Case-insensitive. FindField gives nullptr for an unknown name; FieldByName throws EDatabaseError.
  const TField* FindField(std::string_view name) const;
  const TField& FieldByName(std::string_view name) const;
  // Rows read by Open, each value as the database's text form or nullopt for NULL.
  std::size_t RecordCount() const { return rows_.size(); }
  const std::optional<std::string>& Value(std::size_t row, std::size_t field) const {
    return rows_.at(row).at(field);
  }

  TParams& Params() { return params_; }
  const TParams& Params() const { return params_; }
  // Runs the statement once per array element offset .. offset+iterations-1 of every parameter, as one batch
  // (see the file comment for its transaction). Statements without parameters run iterations times.
  void Execute(std::size_t iterations, std::size_t offset = 0);
  // Same as Execute(1) for statements without parameters or with one element per parameter.
  void ExecSQL() { Execute(1); }

 private:
  friend class TUniConnection;
  void ReleaseStatement();
  TUniConnection& RequireConnection() const;

  TUniConnection* connection_ = nullptr;
  std::string sql_;
  std::unique_ptr<detail::ParsedSql> parsed_;  // rebuilt per dialect on prepare
  std::unique_ptr<detail::Statement> statement_;
  TParams params_;
  std::vector<TField> fields_;
  // Each field's name in lower case (ASCII letters only) to its first position: FindField without a scan.
  std::unordered_map<std::string, std::size_t> fieldIndex_;
  std::vector<std::vector<std::optional<std::string>>> rows_;
  bool active_ = false;
};

}  // namespace xlimport::data
