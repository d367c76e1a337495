// SQL Server, Oracle and any other database with an ODBC driver, through unixODBC with DSN-less connection
// strings. Batches bind column-wise parameter arrays (SQL_ATTR_PARAMSET_SIZE): one SQLExecute per batch.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <locale.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "FailureClass.h"
#include "Provider.h"

namespace xlimport::data::detail {
namespace {

// Opens an ODBC connection, reads query results as text and runs prepared statements over batches
// of parameter rows. Opening goes from environment to driver choice, connection string and
// connect. The session then lends its connection handle to the statements it prepares, so those
// have to be destroyed before the session is. A batch is copied from the parameters into one
// buffer set per parameter, bound by address and sent with a single execute. Return codes that
// pass through a handle's check become EDatabaseError with the driver's own messages.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use 2-byte SQLWCHAR");

// Types some drivers report beyond the ODBC standard set.
constexpr SQLSMALLINT kSqlServerXml = -152;
constexpr SQLSMALLINT kSqlServerTime2 = -154;
constexpr SQLSMALLINT kSqlServerTimestampOffset = -155;

// The result points into the string itself, so callers keep the string in a local variable until
// the ODBC call has returned. The cast relies on both character types being two bytes wide.
const SQLWCHAR* W(const std::u16string& s) {
  return reinterpret_cast<const SQLWCHAR*>(s.c_str());
}

// Text the driver manager wrote into a wide buffer. Its reported length may count the narrow driver's bytes
// rather than UTF-16 units, so the terminating NUL decides.
std::string FromWide(const SQLWCHAR* buffer, std::size_t capacity) {
  const auto* text = reinterpret_cast<const char16_t*>(buffer);
  // The capacity bounds the scan, so a buffer filled to the end without a NUL is taken whole and
  // nothing past it is read.
  std::size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  return Utf16ToUtf8(std::u16string_view(text, length));
}

// The diagnostic records' texts, one a line, and the first record's SQLSTATE in firstState when asked.
std::string Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* firstState = nullptr) {
  // Reads the records from 1 upwards until the driver manager has no more, at most ten. The
  // records belong to the last call on the handle, and the next call on it may discard them, so
  // this has to run before the handle is used again or freed.
  std::string message;
  // Five characters of SQLSTATE and the terminating NUL.
  SQLWCHAR state[6];
  SQLWCHAR text[1024];
  SQLINTEGER nativeError = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT record = 1; record <= 10; ++record) {
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &nativeError, text,
                                        static_cast<SQLSMALLINT>(std::size(text)), &length);
    // A message too long for the buffer still counts as a success and is used in its truncated
    // form.
    if (!SQL_SUCCEEDED(rc)) break;
    if (firstState && record == 1) *firstState = FromWide(state, std::size(state));
    std::string line = FromWide(text, std::size(text));
    // Skips a text that already occurs anywhere in the collected message, so a repeated record
    // appears once. An empty text is always found and is dropped the same way.
    if (message.find(line) != std::string::npos) continue;
    if (!message.empty()) message += '\n';
    message += line;
  }
  return message.empty() ? std::string("ODBC call failed without a diagnostic record") : message;
}

// The diagnostics as a failure, sorted by the first record's SQLSTATE.
EDatabaseError DiagnosticFailure(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string state;
  std::string message = Diagnostics(handleType, handle, &state);
  return EDatabaseError(message, FailureKindOfSqlState(state), state);
}

// Owns one ODBC handle.
class Handle {
 public:
  // When allocation fails there is no new handle to ask, so the reason is read from the parent:
  // the connection for a statement, the environment for a connection. The environment itself has
  // no parent, hence the fixed text. The destructor does not run after a throwing constructor, so
  // nothing is freed twice.
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) {
      handle_ = SQL_NULL_HANDLE;
      throw EDatabaseError(
          parent ? Diagnostics(type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent)
                 : "Cannot start the ODBC driver manager");
    }
  }
  ~Handle() {
    if (handle_) SQLFreeHandle(type_, handle_);
  }
  // A copy would free the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return handle_; }
  // SQL_NO_DATA passes as success because ODBC 3 returns it for an UPDATE or DELETE that touches
  // no rows. Callers that loop until the data ends must test for it themselves before calling
  // this.
  void Check(SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw DiagnosticFailure(type_, handle_);
  }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// For drivers with only the narrow API, the driver manager converts statement text, names and messages with
// the calling thread's locale character set. Every call that passes text runs under this guard, which makes
// that UTF-8 for the thread for the call's duration, whatever the program's locale is.
class Utf8Locale {
 public:
  Utf8Locale() {
    // Created once on first use and kept for the life of the process. The zero base gives the
    // categories other than LC_CTYPE their "C" settings while a guard is active. If the system
    // lacks this locale the result is null and the guard changes nothing.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    // A null previous_ means the constructor switched nothing. Nested guards unwind in reverse
    // order, so each puts back the locale it found.
    if (previous_) uselocale(previous_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// Lists the driver names in the order the driver manager reports them. The environment must
// already have its ODBC version set, or the call is refused. A failure ends the loop just as the
// end of the list does, giving a shorter or empty result.
std::vector<std::string> InstalledDrivers(SQLHENV env) {
  std::vector<std::string> names;
  SQLWCHAR description[512];
  SQLWCHAR attributes[2048];
  SQLSMALLINT descriptionLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDriversW(
      env, direction, description, static_cast<SQLSMALLINT>(std::size(description)), &descriptionLength,
      attributes, static_cast<SQLSMALLINT>(std::size(attributes)), &attributesLength))) {
    direction = SQL_FETCH_NEXT;
    names.push_back(FromWide(description, std::size(description)));
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// The driver to use: an explicit option, else the best installed match for the provider.
std::string ChooseDriver(const TUniConnection& settings, Dialect dialect,
                         const std::vector<std::string>& installed) {
  // The general option wins over the one specific to a database, which is looked up only when the
  // general one is absent.
  auto explicitDriver = Option(settings, "ODBC.Driver");
  if (!explicitDriver && dialect == Dialect::SqlServer)
    explicitDriver = Option(settings, "SQL Server.Driver");
  if (!explicitDriver && dialect == Dialect::Oracle) explicitDriver = Option(settings, "Oracle.Driver");
  if (explicitDriver) {
    // A value starting with a slash names a driver library file rather than a registered driver,
    // so it is not looked up in the installed list. The empty test keeps front() from being called
    // on an empty string.
    const bool isPath = !explicitDriver->empty() && explicitDriver->front() == '/';
    if (!isPath && std::none_of(installed.begin(), installed.end(),
                                [&](const std::string& n) { return EqualsIgnoreCase(n, *explicitDriver); })) {
      throw EDatabaseError("The ODBC driver \"" + *explicitDriver +
                           "\" is not installed (installed drivers: " + JoinNames(installed) + ")");
    }
    return *explicitDriver;
  }
  if (dialect == Dialect::SqlServer) {
    // Microsoft's driver when present (newest first), else FreeTDS.
    std::vector<std::string> microsoft;
    // Both fragments must occur, which separates names such as "ODBC Driver 18 for SQL Server"
    // from other drivers that merely mention SQL Server. Those are left to the second loop.
    for (const std::string& n : installed) {
      if (LowerAscii(n).find("odbc driver") != std::string::npos &&
          LowerAscii(n).find("sql server") != std::string::npos) {
        microsoft.push_back(n);
      }
    }
    // The order is plain text order: "ODBC Driver 17 for SQL Server" sorts before "ODBC Driver 18
    // for SQL Server", so back() yields 18.
    std::sort(microsoft.begin(), microsoft.end());
    if (!microsoft.empty()) return microsoft.back();
    for (const std::string& n : installed) {
      if (LowerAscii(n).find("freetds") != std::string::npos ||
          LowerAscii(n).find("sql server") != std::string::npos)
        return n;
    }
    throw EDatabaseError(
        "No ODBC driver for SQL Server is installed: install the FreeTDS driver (Debian package tdsodbc) or "
        "Microsoft's ODBC Driver for SQL Server (msodbcsql18)");
  }
  if (dialect == Dialect::Oracle) {
    for (const std::string& n : installed) {
      if (LowerAscii(n).find("oracle") != std::string::npos) return n;
    }
    throw EDatabaseError(
        "No Oracle ODBC driver is installed: install Oracle Instant Client (Basic) with its ODBC package and "
        "register the driver with unixODBC (the package's odbc_update_ini.sh)");
  }
  // For the remaining dialects there is no name to guess from, so the option is required and the
  // message lists what could be put there.
  throw EDatabaseError("No ODBC driver is named: set the option ODBC.Driver (installed drivers: " +
                       JoinNames(installed) + ")");
}

}  // namespace

namespace {

// Maps a column's reported SQL type to a field type, using the driver's type name where one SQL
// type code stands for several database types. The result only labels the column: Query fetches
// the values as text whatever is returned here.
TFieldType MapOdbcType(SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits, bool isUnsigned,
                       const std::string& typeName, Dialect dialect) {
  const std::string name = LowerAscii(typeName);
  switch (type) {
    case SQL_CHAR:
      return ftFixedChar;
    case SQL_VARCHAR:
      return ftString;
    case SQL_LONGVARCHAR:
      // Oracle large objects arrive under the general long types, so the type name is what tells a
      // CLOB from other long text.
      return dialect == Dialect::Oracle && name.find("clob") != std::string::npos ? ftOraClob : ftMemo;
    case SQL_WCHAR:
      return ftFixedWideChar;
    case SQL_WVARCHAR:
      return ftWideString;
    case SQL_WLONGVARCHAR:
      return dialect == Dialect::Oracle && name.find("clob") != std::string::npos ? ftOraClob : ftWideMemo;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // Tested before the precision rules because money columns are reported as decimals. The
      // substring match also covers "smallmoney".
      if (name.find("money") != std::string::npos) return ftCurrency;
      // Nine digits fit 32 bits (999,999,999 is below 2,147,483,647) and eighteen fit 64 bits. So
      // NUMBER(9) becomes ftInteger, NUMBER(10) ftLargeint, and NUMBER(19) or a number with
      // decimals falls through to ftFMTBcd. A size of 0 says nothing about the range and falls
      // through too.
      if (dialect == Dialect::Oracle && digits == 0 && size > 0 && size <= 18) {
        return size <= 9 ? ftInteger : ftLargeint;  // NUMBER(p) holding whole numbers
      }
      return ftFMTBcd;
    case SQL_SMALLINT:
      return isUnsigned ? ftWord : ftSmallint;
    case SQL_INTEGER:
      return isUnsigned ? ftLongWord : ftInteger;
    case SQL_TINYINT:
      return isUnsigned ? ftByte : ftShortint;
    case SQL_BIGINT:
      return ftLargeint;
    case SQL_REAL:
      return ftSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ftFloat;
    case SQL_BIT:
      return ftBoolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSqlServerTime2:
      return ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      // rfind with position 0 is a starts-with test, so "timestamp(6)" matches while Oracle's
      // DATE, which also carries a time of day, stays ftDateTime.
      if (dialect == Dialect::Oracle && name.rfind("timestamp", 0) == 0) return ftOraTimeStamp;
      return ftDateTime;
    case kSqlServerTimestampOffset:
      return ftTimeStampOffset;
    case SQL_GUID:
      return ftGuid;
    case SQL_BINARY:
      return ftBytes;
    case SQL_VARBINARY:
      return ftVarBytes;
    case SQL_LONGVARBINARY:
      return dialect == Dialect::Oracle && name.find("blob") != std::string::npos ? ftOraBlob : ftBlob;
    case kSqlServerXml:
      return ftWideMemo;
    default:
      return ftWideString;
  }
}

class OdbcSession final : public Session {
 public:
  OdbcSession(const TUniConnection& settings, Dialect dialect) : dialect_(dialect) {
    // The driver manager picks its text converters when the environment is made: do that under UTF-8 too.
    const Utf8Locale locale;
    env_ = std::make_unique<Handle>(SQL_HANDLE_ENV, static_cast<SQLHANDLE>(nullptr));
    // The version must be set before anything else is done with the environment, including listing
    // drivers and allocating the connection.
    env_->Check(
        SQLSetEnvAttr(env_->get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    const std::string driver = ChooseDriver(settings, dialect, InstalledDrivers(env_->get()));
    dbc_ = std::make_unique<Handle>(SQL_HANDLE_DBC, env_->get());
    // The login timeout is in seconds and has to be set before connecting. Its return code is not
    // checked, so a driver that does not know the attribute can still be used.
    SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    const std::u16string connection = Utf8ToUtf16(OdbcConnectionString(settings, dialect, driver));
    SQLWCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc_->get(), nullptr, const_cast<SQLWCHAR*>(W(connection)),
                                           SQL_NTS, completed, static_cast<SQLSMALLINT>(std::size(completed)),
                                           &completedLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      // The messages live on the connection handle and must be copied out before it is freed on
      // the next line. Whatever the SQLSTATE, a failure to connect is reported as ConnectionLost.
      const std::string message = Diagnostics(SQL_HANDLE_DBC, dbc_->get());
      dbc_.reset();
      throw EDatabaseError(message, TFailureKind::ConnectionLost);
    }
    connected_ = true;
    SQLWCHAR quote[8] = {};
    SQLSMALLINT quoteLength = 0;
    // SQLGetInfoW takes the buffer length in bytes, unlike the connect call above, which counts
    // characters. If the call fails, quote_ keeps its default double quote.
    if (SQL_SUCCEEDED(
            SQLGetInfoW(dbc_->get(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &quoteLength))) {
      quote_ = FromWide(quote, std::size(quote));
    }
    // By the ODBC convention a single space means that the data source has no identifier quoting.
    // An empty quote_ makes QuoteIdentifier return names unchanged.
    if (quote_ == " ") quote_.clear();
  }
  ~OdbcSession() override {
    // A connection must be disconnected before its handle can be freed. This body runs before the
    // members are destroyed, so the order holds.
    if (connected_) SQLDisconnect(dbc_->get());
  }

  Dialect SqlDialect() const override { return dialect_; }

  // A closing quote character inside the name is doubled so that it cannot end the identifier
  // early: a]b becomes [a]]b] for SQL Server, and with a double quote as quote character a"b
  // becomes "a""b".
  std::string QuoteIdentifier(std::string_view name) const override {
    if (dialect_ == Dialect::SqlServer) {
      std::string out = "[";
      for (char c : name) {
        if (c == ']') out += ']';
        out += c;
      }
      return out + "]";
    }
    if (quote_.empty()) return std::string(name);
    std::string out = quote_;
    for (char c : name) {
      if (quote_.size() == 1 && c == quote_[0]) out += c;
      out += c;
    }
    return out + quote_;
  }

  SQLHDBC Dbc() const { return dbc_->get(); }

  void ExecDirect(std::string_view sql) override {
    // Declared before the statement so that it is destroyed after it: running, draining, reading
    // diagnostics and freeing all happen under the UTF-8 locale.
    const Utf8Locale locale;
    Handle stmt(SQL_HANDLE_STMT, dbc_->get());
    const std::u16string text = Utf8ToUtf16(sql);
    stmt.Check(SQLExecDirectW(stmt.get(), const_cast<SQLWCHAR*>(W(text)), SQL_NTS));
    // A batch of several statements can fail after its first result, and such an error shows up
    // only when the later results are requested.
    DrainResults(stmt);
  }

  static void DrainResults(const Handle& stmt) {
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(stmt.get());
      if (rc == SQL_NO_DATA) return;
      stmt.Check(rc);
    }
  }

  // Runs the statement, appends one field per column to fields and one row per record to rows.
  // Neither is cleared first, so the caller decides what they hold beforehand. ODBC numbers
  // columns from 1, hence the k - 1 when storing.
  void Query(std::string_view sql, std::vector<TField>& fields, Rows& rows) override {
    const Utf8Locale locale;
    Handle stmt(SQL_HANDLE_STMT, dbc_->get());
    const std::u16string text = Utf8ToUtf16(sql);
    stmt.Check(SQLExecDirectW(stmt.get(), const_cast<SQLWCHAR*>(W(text)), SQL_NTS));
    SQLSMALLINT columns = 0;
    stmt.Check(SQLNumResultCols(stmt.get(), &columns));
    for (SQLUSMALLINT k = 1; k <= static_cast<SQLUSMALLINT>(columns); ++k) {
      SQLWCHAR name[256];
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      stmt.Check(SQLDescribeColW(stmt.get(), k, name, static_cast<SQLSMALLINT>(std::size(name)), &nameLength,
                                 &type, &size, &digits, &nullable));
      SQLLEN isUnsigned = SQL_FALSE;
      // The return codes of this call and of the type name call below are ignored. On failure the
      // column counts as signed and its type name stays empty, and the mapping then works from the
      // type code alone.
      SQLColAttributeW(stmt.get(), k, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
      SQLWCHAR typeName[128] = {};
      SQLSMALLINT typeNameBytes = 0;
      // The buffer length is in bytes here, while SQLDescribeColW above takes its name buffer in
      // characters.
      SQLColAttributeW(stmt.get(), k, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameBytes, nullptr);
      TField& f = fields.emplace_back();
      f.FieldName = FromWide(name, std::size(name));
      f.NativeType = FromWide(typeName, std::size(typeName));
      f.DataType = MapOdbcType(type, size, digits, isUnsigned == SQL_TRUE, f.NativeType, dialect_);
      if (type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR ||
          type == SQL_BINARY || type == SQL_VARBINARY) {
        // Drivers may report very large sizes for unbounded columns. The cap at 1,073,741,824
        // keeps the value within int.
        f.Size = static_cast<int>(std::min<SQLULEN>(size, 1u << 30));
      }
      // Added only after the mapping, which needs the bare type name. A VARCHAR column ends up as
      // "varchar (12)", for example.
      f.NativeType += " (" + std::to_string(type) + ")";
    }
    std::u16string value;
    char16_t chunk[2048];
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      stmt.Check(rc);
      auto& row = rows.emplace_back(static_cast<std::size_t>(columns));
      for (SQLUSMALLINT k = 1; k <= static_cast<SQLUSMALLINT>(columns); ++k) {
        value.clear();
        bool isNull = false;
        // Fetches one value in pieces. The chunk holds 2047 characters plus a NUL and the
        // indicator gives the bytes still remaining, so 5000 characters arrive as 2047, 2047 and
        // 906. SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means more follows.
        for (;;) {
          SQLLEN indicator = 0;
          const SQLRETURN got = SQLGetData(stmt.get(), k, SQL_C_WCHAR, chunk, sizeof chunk, &indicator);
          if (got == SQL_NO_DATA) break;
          stmt.Check(got);
          if (indicator == SQL_NULL_DATA) {
            isNull = true;
            break;
          }
          const std::size_t capacity = std::size(chunk) - 1;
          // The indicator counts bytes, hence the division by two. The driver may not know the
          // total, in which case the chunk is taken as full.
          const std::size_t available =
              indicator == SQL_NO_TOTAL
                  ? capacity
                  : std::min<std::size_t>(static_cast<std::size_t>(indicator) / 2, capacity);
          value.append(chunk, available);
          if (got == SQL_SUCCESS) break;
        }
        // A NULL leaves the cell as it was created, while an empty string is stored, so the two
        // stay distinguishable.
        if (!isNull) row[k - 1] = Utf16ToUtf8(value);
      }
    }
  }

  std::unique_ptr<Statement> Prepare(const ParsedSql& sql, const TParams& params) override;

  // ODBC has no call to begin a transaction. With autocommit off, the next statement starts one,
  // which lasts until EndTransaction.
  void Begin() override {
    Check(SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  }
  void Commit() override {
    const Utf8Locale locale;
    EndTransaction(SQL_COMMIT);
  }
  void Rollback() override { EndTransaction(SQL_ROLLBACK); }
  bool SupportsTransactions() const override {
    SQLUSMALLINT capable = SQL_TC_NONE;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc_->get(), SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr)))
      return false;
    return capable != SQL_TC_NONE;
  }

 private:
  void Check(SQLRETURN rc) const { dbc_->Check(rc); }
  void EndTransaction(SQLSMALLINT completion) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), completion);
    // Autocommit is switched back on even when the commit or rollback failed, so both codes are
    // checked only after both calls. Otherwise later statements would silently join an open
    // transaction.
    const SQLRETURN restore = SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    Check(rc);
    Check(restore);
  }

  Dialect dialect_;
  std::unique_ptr<Handle> env_;
  // Declared after env_ so that it is destroyed first: ODBC does not free an environment that
  // still has connections.
  std::unique_ptr<Handle> dbc_;
  bool connected_ = false;
  std::string quote_ = "\"";
};

// Column buffers of one parameter for one batch.
struct OdbcColumn {
  BindKind kind = BindKind::Null;
  bool timeAsText = false;
  bool dateOnly = false;
  // One entry per row: SQL_NULL_DATA for NULL, the length in bytes for text, and 0 for other
  // values, where a fixed-size C type makes a length unnecessary.
  std::vector<SQLLEN> indicators;
  std::vector<SQLINTEGER> int32s;
  std::vector<SQLBIGINT> int64s;
  std::vector<double> doubles;
  std::vector<SQL_TIMESTAMP_STRUCT> timestamps;
  std::vector<SQL_DATE_STRUCT> dates;
  std::vector<char16_t> wide;  // count fixed-width slots of width + 1 characters
  std::size_t width = 0;
};

class OdbcStatement final : public Statement {
 public:
  OdbcStatement(OdbcSession& session, const ParsedSql& sql)
      : occurrences_(sql.Occurrences), stmt_(SQL_HANDLE_STMT, session.Dbc()) {
    const Utf8Locale locale;
    const std::u16string text = Utf8ToUtf16(sql.Text);
    stmt_.Check(SQLPrepareW(stmt_.get(), const_cast<SQLWCHAR*>(W(text)), SQL_NTS));
  }

  // Sends rows offset to offset + count - 1 in one call. The driver reads the buffers by address
  // during SQLExecute, so the columns are filled first and bound afterwards. Resizing one after
  // its binding would leave the driver with a stale pointer.
  void Execute(const TParams& params, std::size_t offset, std::size_t count) override {
    const Utf8Locale locale;
    columns_.resize(params.Count());
    for (std::size_t p = 0; p < params.Count(); ++p) FillColumn(columns_[p], params[p], offset, count);
    statuses_.assign(count, 0);
    processed_ = 0;
    // Drops the previous batch's bindings, whose buffers may have moved when the columns were
    // refilled.
    SQLFreeStmt(stmt_.get(), SQL_RESET_PARAMS);
    stmt_.Check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_BIND_TYPE,
                               reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0));
    stmt_.Check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0));
    stmt_.Check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, statuses_.data(), 0));
    stmt_.Check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0));
    // A parameter used more than once in the SQL has one column bound to several markers:
    // occurrences 0, 1, 0 bind markers 1 and 3 to column 0 and marker 2 to column 1.
    for (std::size_t k = 0; k < occurrences_.size(); ++k)
      Bind(static_cast<SQLUSMALLINT>(k + 1), columns_[occurrences_[k]]);
    const SQLRETURN rc = SQLExecute(stmt_.get());
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      // Taken before the cursor is closed, since closing it may clear the diagnostics. Closing
      // lets the prepared statement be executed again.
      const EDatabaseError failure = DiagnosticFailure(SQL_HANDLE_STMT, stmt_.get());
      SQLFreeStmt(stmt_.get(), SQL_CLOSE);
      throw failure;
    }
    // With parameter arrays the call can succeed overall although single rows failed, so the
    // status of each row has to be looked at. Only the rows the driver reports as processed are
    // examined.
    bool rowFailed = false;
    for (std::size_t r = 0; r < std::min<std::size_t>(count, processed_); ++r) {
      if (statuses_[r] == SQL_PARAM_ERROR) rowFailed = true;
    }
    std::optional<EDatabaseError> failure;
    if (rowFailed) failure = DiagnosticFailure(SQL_HANDLE_STMT, stmt_.get());
    // The remaining results are consumed even after a failed row, because further errors may
    // surface there. The first failure found is the one that is thrown.
    for (;;) {
      const SQLRETURN more = SQLMoreResults(stmt_.get());
      if (more == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(more)) {
        if (!failure) failure = DiagnosticFailure(SQL_HANDLE_STMT, stmt_.get());
        break;
      }
    }
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    if (failure) throw *failure;
  }

 private:
  // Copies one parameter's rows into the buffer that fits its kind. Numbers, dates and timestamps
  // return from the switch; the rest leave it for the text code below. Vectors keep their capacity
  // between batches, so repeated batches of similar size need few allocations.
  void FillColumn(OdbcColumn& c, const TParam& param, std::size_t offset, std::size_t count) {
    c.kind = ChooseBindKind(param, offset, count);
    c.timeAsText = c.kind == BindKind::DateTime && DateTimePartFor(param.DataType) == DateTimePart::TimeOnly;
    c.dateOnly = c.kind == BindKind::DateTime && DateTimePartFor(param.DataType) == DateTimePart::DateOnly;
    c.indicators.resize(count);
    for (std::size_t r = 0; r < count; ++r)
      c.indicators[r] = param.Value(offset + r).Kind == TValueKind::Null ? SQL_NULL_DATA : 0;
    switch (c.kind) {
      case BindKind::Int32:
        c.int32s.resize(count);
        for (std::size_t r = 0; r < count; ++r)
          c.int32s[r] = static_cast<SQLINTEGER>(param.Value(offset + r).Int);
        return;
      case BindKind::Int64:
        c.int64s.resize(count);
        for (std::size_t r = 0; r < count; ++r) c.int64s[r] = param.Value(offset + r).Int;
        return;
      case BindKind::Double:
        c.doubles.resize(count);
        for (std::size_t r = 0; r < count; ++r) c.doubles[r] = param.Value(offset + r).Float;
        return;
      case BindKind::DateTime:
        // Time-only values leave the switch here and are sent as text, so their kind is Text by
        // the end.
        if (c.timeAsText) break;
        if (DateTimePartFor(param.DataType) == DateTimePart::DateOnly) {
          c.dates.assign(count, SQL_DATE_STRUCT{});
          for (std::size_t r = 0; r < count; ++r) {
            const TParamValue& v = param.Value(offset + r);
            // The NULL row keeps its zeroed structure, and its indicator tells the driver not to
            // read it.
            if (v.Kind == TValueKind::Null) continue;
            const TDateTimeParts d = v.DateTimeParts();
            c.dates[r] = {d.Year, d.Month, d.Day};
          }
        } else {
          c.timestamps.assign(count, SQL_TIMESTAMP_STRUCT{});
          for (std::size_t r = 0; r < count; ++r) {
            const TParamValue& v = param.Value(offset + r);
            if (v.Kind == TValueKind::Null) continue;
            const TDateTimeParts d = v.DateTimeParts();
            // The fraction field counts nanoseconds: 250 milliseconds become 250,000,000.
            c.timestamps[r] = {
                d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.Millisecond * 1'000'000u};
          }
        }
        return;
      case BindKind::Null:
      case BindKind::Text:
        break;
    }
    // Text (and NULL-only) columns: wide strings in fixed-width slots.
    arena_.clear();
    // Row r occupies offsets_[r] to offsets_[r + 1] in the arena. The rows "ab", NULL and "xyz"
    // give offsets 0, 2, 2, 5.
    offsets_.assign(count + 1, 0);
    std::string text;
    for (std::size_t r = 0; r < count; ++r) {
      const TParamValue& v = param.Value(offset + r);
      if (v.Kind == TValueKind::String) {
        arena_ += Utf8ToUtf16(v.Text);
      } else if (v.Kind != TValueKind::Null) {
        text.clear();
        AppendValueText(text, v, param.DataType);
        arena_ += Utf8ToUtf16(text);
      }
      offsets_[r + 1] = arena_.size();
    }
    // Starts at 1 because a column of only NULLs or empty strings still needs a non-zero size when
    // bound.
    c.width = 1;
    for (std::size_t r = 0; r < count; ++r) c.width = std::max(c.width, offsets_[r + 1] - offsets_[r]);
    // Column-wise binding needs equally spaced rows, so each slot is as wide as the longest value
    // plus a NUL. For "ab", NULL and "xyz" the width is 3 and the slots start at 0, 4 and 8, with
    // indicators 4, SQL_NULL_DATA and 6.
    c.wide.assign(count * (c.width + 1), u'\0');
    for (std::size_t r = 0; r < count; ++r) {
      const std::size_t length = offsets_[r + 1] - offsets_[r];
      std::copy_n(arena_.data() + offsets_[r], length, c.wide.data() + r * (c.width + 1));
      if (c.indicators[r] != SQL_NULL_DATA) c.indicators[r] = static_cast<SQLLEN>(length * sizeof(char16_t));
    }
    c.kind = c.kind == BindKind::Null ? BindKind::Null : BindKind::Text;
  }

  // Declares the buffer's C type and the SQL type it stands for. The buffer, its indicators and
  // the statement must all outlive the execute call, which is why they are members.
  void Bind(SQLUSMALLINT number, OdbcColumn& c) {
    SQLSMALLINT cType, sqlType, digits = 0;
    SQLULEN size;
    SQLPOINTER buffer;
    SQLLEN width = 0;
    if (c.kind == BindKind::Int32) {
      cType = SQL_C_SLONG, sqlType = SQL_INTEGER, size = 10, buffer = c.int32s.data();
    } else if (c.kind == BindKind::Int64) {
      cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, size = 19, buffer = c.int64s.data();
    } else if (c.kind == BindKind::Double) {
      cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, size = 15, buffer = c.doubles.data();
    } else if (c.kind == BindKind::DateTime && c.dateOnly) {
      cType = SQL_C_TYPE_DATE, sqlType = SQL_TYPE_DATE, size = 10, buffer = c.dates.data();
      width = sizeof(SQL_DATE_STRUCT);
    } else if (c.kind == BindKind::DateTime && !c.timeAsText) {
      // A precision of 23 is the length of "2024-01-31 12:34:56.789", matching the three
      // fractional digits declared with it.
      cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, size = 23, digits = 3,
      buffer = c.timestamps.data();
      width = sizeof(SQL_TIMESTAMP_STRUCT);
    } else {
      cType = SQL_C_WCHAR;
      // The width counts UTF-16 units: 4000 is still bound as SQL_WVARCHAR, 4001 as
      // SQL_WLONGVARCHAR.
      sqlType = c.width > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      size = c.width;
      buffer = c.wide.data();
      // The distance in bytes from one row's slot to the next. It must include the NUL, as the
      // slots were laid out that way.
      width = static_cast<SQLLEN>((c.width + 1) * sizeof(char16_t));
    }
    stmt_.Check(SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, cType, sqlType, size, digits, buffer,
                                 width, c.indicators.data()));
  }

  std::vector<std::size_t> occurrences_;
  Handle stmt_;
  std::vector<OdbcColumn> columns_;
  std::vector<SQLUSMALLINT> statuses_;
  SQLULEN processed_ = 0;
  std::u16string arena_;
  std::vector<std::size_t> offsets_;
};

// Defined here because OdbcStatement, which it creates, needs the complete session class above it.
std::unique_ptr<Statement> OdbcSession::Prepare(const ParsedSql& sql, const TParams&) {
  return std::make_unique<OdbcStatement>(*this, sql);
}

}  // namespace

std::unique_ptr<Session> ConnectOdbc(const TUniConnection& settings, Dialect dialect) {
  return std::make_unique<OdbcSession>(settings, dialect);
}

}  // namespace xlimport::data::detail

// The entry the provider loader looks up in this module.
extern "C" __attribute__((visibility("default"))) xlimport::data::detail::Session* xlimport_provider_connect(
    const xlimport::data::TUniConnection& settings, xlimport::data::detail::Dialect dialect) {
  // Ownership passes to the caller as a raw pointer, so the caller has to delete the session. A
  // failed connection leaves as an exception and returns no pointer.
  return xlimport::data::detail::ConnectOdbc(settings, dialect).release();
}
