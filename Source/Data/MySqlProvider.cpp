// MySQL / MariaDB through MariaDB Connector/C. Batches use the server's bulk array binding (column-wise
// arrays, one round trip); servers without it get multi-row INSERT statements, other statements one execute
// per row.
#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>

#include "FailureClass.h"
#include "Provider.h"

namespace xlimport::data::detail {
namespace {

// Connects to a MySQL or MariaDB server, reads result sets as text and writes batches of parameter
// rows. The session owns the client handle and can hold back START TRANSACTION until a call turns
// out to need it, which saves round trips when a batch fits in one atomic statement. A statement
// first turns the parameters into column arrays, then cuts the rows into pieces below a byte
// budget and sends each piece by bulk binding, as a multi-row INSERT or row by row. Statements use
// the session's handle, so they must be destroyed before it.
constexpr unsigned kBinaryCharset = 63;

// Chooses by type code first, then by display length, sign flag or character set where one code
// covers several column types. TINYINT(1) is tested before the sign, so it is Boolean even when
// unsigned. An unsigned MEDIUMINT still fits ftInteger, as its maximum is 16,777,215.
TFieldType MapMySqlType(const MYSQL_FIELD& f) {
  const bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
  const bool binary = f.charsetnr == kBinaryCharset;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      if (f.length == 1) return ftBoolean;  // TINYINT(1), the usual BOOL
      return isUnsigned ? ftByte : ftShortint;
    case MYSQL_TYPE_SHORT:
      return isUnsigned ? ftWord : ftSmallint;
    case MYSQL_TYPE_INT24:
      return ftInteger;
    case MYSQL_TYPE_LONG:
      return isUnsigned ? ftLongWord : ftInteger;
    case MYSQL_TYPE_LONGLONG:
      return ftLargeint;
    case MYSQL_TYPE_YEAR:
      return ftSmallint;
    case MYSQL_TYPE_FLOAT:
      return ftSingle;
    case MYSQL_TYPE_DOUBLE:
      return ftFloat;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return ftFMTBcd;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return ftDate;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return ftTime;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return ftDateTime;
    case MYSQL_TYPE_BIT:
      return f.length == 1 ? ftBoolean : ftLargeint;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return binary ? ftVarBytes : ftWideString;
    case MYSQL_TYPE_STRING:
      // Result sets report ENUM and SET columns as strings with a flag, so the flag is tested
      // before the character set.
      if (f.flags & (ENUM_FLAG | SET_FLAG)) return ftWideString;
      return binary ? ftBytes : ftFixedWideChar;
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return ftWideString;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // BLOB and TEXT columns share these type codes; the binary character set is what tells them
      // apart.
      return binary ? ftBlob : ftWideMemo;
    case MYSQL_TYPE_JSON:
      return ftWideMemo;
    case MYSQL_TYPE_GEOMETRY:
      return ftBlob;
    default:
      return ftWideString;
  }
}

// Column buffers of one parameter for one batch. Strings point into the parameter's own elements.
struct MySqlColumn {
  // Decides which of the vectors below hold this batch's values; the others may still hold data
  // from an earlier batch.
  BindKind kind = BindKind::Null;
  enum_field_types type = MYSQL_TYPE_NULL;
  std::vector<char> indicators;
  std::vector<std::int32_t> int32s;
  std::vector<std::int64_t> int64s;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  // Points at the elements of times, because array binding takes an array of pointers for temporal
  // values. times must not be resized once these are set.
  std::vector<MYSQL_TIME*> timePointers;
  // Borrowed from the parameter's elements or from converted, so valid while neither changes;
  // FillColumn sets them anew for each Execute.
  std::vector<const char*> texts;
  std::vector<unsigned long> lengths;
  std::vector<std::string> converted;  // text of non-string elements in a mixed column
};

class MySqlStatement;

// Copies number, state and text out of the handle, so the error can outlive the statement. Call it
// before mysql_stmt_close.
EDatabaseError StatementError(MYSQL_STMT* stmt) {
  const unsigned number = mysql_stmt_errno(stmt);
  return EDatabaseError(mysql_stmt_error(stmt), FailureKindOfMySqlError(number, mysql_stmt_sqlstate(stmt)),
                        std::to_string(number));
}
[[noreturn]] void ThrowStatementError(MYSQL_STMT* stmt) {
  throw StatementError(stmt);
}

// Owns the connection handle. beginDeferred_ is true between BeginForOneCall and the first call
// that needs a real transaction; Commit and Rollback read it to tell whether the server has
// anything to end.
class MySqlSession final : public Session {
 public:
  explicit MySqlSession(const TUniConnection& settings) {
    static std::once_flag libraryInit;
    // Library initialisation is not thread-safe, so sessions opened at the same time on several
    // threads must share one call.
    std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw EDatabaseError("Out of memory starting a MySQL connection");
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    unsigned timeout = 15;
    if (auto t = Option(settings, "MySQL.ConnectionTimeout")) timeout = static_cast<unsigned>(std::stoul(*t));
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    unsigned localInfile = 0;
    mysql_optionsv(mysql_, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    const auto socket = Option(settings, "MySQL.Socket");
    const unsigned port = settings.Port > 0 ? static_cast<unsigned>(settings.Port) : 3306;
    if (!mysql_real_connect(mysql_, settings.Server.empty() ? nullptr : settings.Server.c_str(),
                            settings.Username.c_str(), settings.Password.c_str(),
                            settings.Database.empty() ? nullptr : settings.Database.c_str(), port,
                            socket ? socket->c_str() : nullptr, 0)) {
      // The text belongs to the handle and has to be copied before the close. The handle is closed
      // here because a constructor that throws does not get its destructor run.
      const std::string message = mysql_error(mysql_);
      mysql_close(mysql_);
      mysql_ = nullptr;
      throw EDatabaseError(message, TFailureKind::ConnectionLost);
    }
    unsigned long capabilities = 0, extended = 0;
    mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    mariadb_get_infov(mysql_, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
    // MariaDB servers leave the CLIENT_MYSQL bit clear, which is how they are recognised. The bulk
    // flag is defined in the upper half of a 64-bit mask while the extended capabilities arrive as
    // their own 32-bit value, hence the shift by 32.
    bulk_ = !(capabilities & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) &&
            OptionIsTrue(settings, "MySQL.BulkArray", true);
    // A batch sent as one statement outside an explicit transaction relies on it (BeginForOneCall).
    if (mysql_autocommit(mysql_, 1)) {
      const std::string message = mysql_error(mysql_);
      mysql_close(mysql_);
      mysql_ = nullptr;
      throw EDatabaseError(message);
    }
    Rows rows;
    std::vector<TField> fields;
    // Nothing is deferred yet, so this runs without starting a transaction. If no value comes
    // back, maxPacket_ keeps its default of 4,194,304 bytes.
    Query("SELECT @@max_allowed_packet", fields, rows);
    if (!rows.empty() && rows[0][0]) maxPacket_ = std::stoull(*rows[0][0]);
  }
  ~MySqlSession() override {
    if (mysql_) mysql_close(mysql_);
  }

  Dialect SqlDialect() const override { return Dialect::MySql; }

  // Doubles each backtick inside the name, so a`b becomes `a``b` and the name cannot end its own
  // quoting.
  std::string QuoteIdentifier(std::string_view name) const override {
    std::string out = "`";
    for (char c : name) {
      if (c == '`') out += '`';
      out += c;
    }
    out += '`';
    return out;
  }

  [[noreturn]] void ThrowError() const {
    const unsigned number = mysql_errno(mysql_);
    throw EDatabaseError(mysql_error(mysql_), FailureKindOfMySqlError(number, mysql_sqlstate(mysql_)),
                         std::to_string(number));
  }

  void ExecDirect(std::string_view sql) override {
    StartTransaction();
    if (mysql_real_query(mysql_, sql.data(), sql.size())) ThrowError();
    DrainResults();
  }

  // Appends to fields and rows, so the caller passes them empty. The whole result is fetched to
  // the client before the first row is read.
  void Query(std::string_view sql, std::vector<TField>& fields, Rows& rows) override {
    StartTransaction();
    if (mysql_real_query(mysql_, sql.data(), sql.size())) ThrowError();
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (!result) {
      // No result is normal for a statement that returns no columns; with a column count above
      // zero it means that fetching failed.
      if (mysql_field_count(mysql_) != 0) ThrowError();
      return;  // a statement without a result set
    }
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* defs = mysql_fetch_fields(result);
    for (unsigned k = 0; k < count; ++k) {
      TField& f = fields.emplace_back();
      f.FieldName.assign(defs[k].name, defs[k].name_length);
      f.DataType = MapMySqlType(defs[k]);
      // The reported length is in bytes, and utf8mb4 allows 4 per character: VARCHAR(50) reports
      // 200, which gives 50. Binary columns count bytes, so VARBINARY(16) stays 16.
      const unsigned maxBytesPerChar = defs[k].charsetnr == kBinaryCharset ? 1 : 4;
      f.Size = static_cast<int>(defs[k].length / maxBytesPerChar);
      if (f.DataType != ftWideString && f.DataType != ftFixedWideChar && f.DataType != ftBytes &&
          f.DataType != ftVarBytes) {
        f.Size = 0;
      }
      f.NativeType = "MYSQL_TYPE " + std::to_string(static_cast<int>(defs[k].type));
    }
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      auto& out = rows.emplace_back(count);
      for (unsigned k = 0; k < count; ++k) {
        // Each row starts as all nullopt, so a NULL needs no action. The explicit length keeps
        // values that contain zero bytes whole.
        if (row[k]) out[k].emplace(row[k], lengths[k]);
      }
    }
    mysql_free_result(result);
    DrainResults();
  }

  std::unique_ptr<Statement> Prepare(const ParsedSql& sql, const TParams& params) override;

  void Begin() override {
    beginDeferred_ = true;
    StartTransaction();
  }
  // Sends nothing. If the call turns out to be one statement, autocommit makes it atomic and no
  // START TRANSACTION is needed; otherwise StartTransaction sends it just before the work.
  void BeginForOneCall() override { beginDeferred_ = true; }
  // The transaction BeginForOneCall left unstarted, before a call that needs it.
  void StartTransaction() {
    if (!beginDeferred_) return;
    // Cleared before sending, so the statement goes out once, and a Rollback after a failure here
    // does reach the server.
    beginDeferred_ = false;
    const std::string_view sql = "START TRANSACTION";
    if (mysql_real_query(mysql_, sql.data(), sql.size())) ThrowError();
  }
  // Commit and Rollback after a call that ran as one statement under autocommit: the server committed it,
  // or rolled the failed statement back.
  void Commit() override {
    // A mark that is still set means no transaction was started, so there is nothing to commit.
    // The exchange also clears it, so that it does not leak into the next call.
    if (std::exchange(beginDeferred_, false)) return;
    if (mysql_commit(mysql_)) ThrowError();
  }
  void Rollback() override {
    if (std::exchange(beginDeferred_, false)) return;
    if (mysql_rollback(mysql_)) ThrowError();
  }

  MYSQL* Handle() const { return mysql_; }
  bool Bulk() const { return bulk_; }
  std::size_t MaxPacket() const { return maxPacket_; }

 private:
  // Reads off results that are still waiting, because the client refuses a new command until they
  // are consumed. mysql_next_result returns 0 for another result, -1 for none and a positive
  // number for an error, which is thrown even when the first statement succeeded.
  void DrainResults() {
    while (mysql_more_results(mysql_)) {
      if (mysql_next_result(mysql_) > 0) ThrowError();
      if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
    }
  }

  MYSQL* mysql_ = nullptr;
  bool beginDeferred_ = false;
  bool bulk_ = false;
  std::size_t maxPacket_ = 4u << 20;
};

// Keeps the column buffers between calls to reuse their memory. The way of sending follows from
// Bulk() and plainInsert_, both settled by the time the constructor ends.
class MySqlStatement final : public Statement {
 public:
  MySqlStatement(MySqlSession& session, const ParsedSql& sql) : session_(session), sql_(sql) {
    plainInsert_ = MatchPlainInsert(sql, Dialect::MySql);
    // A plain INSERT without bulk support is sent as literal text, so it needs no prepared
    // statement and stmt_ stays null.
    if (session_.Bulk() || !plainInsert_) {
      stmt_ = mysql_stmt_init(session_.Handle());
      if (!stmt_) session_.ThrowError();
      if (mysql_stmt_prepare(stmt_, sql.Text.data(), sql.Text.size())) {
        const EDatabaseError failure = StatementError(stmt_);
        mysql_stmt_close(stmt_);
        throw failure;
      }
    }
  }
  ~MySqlStatement() override {
    if (stmt_) mysql_stmt_close(stmt_);
  }

  void Execute(const TParams& params, std::size_t offset, std::size_t count) override {
    // From here on rows count from 0 within the batch: with offset 500 and count 200, elements 500
    // to 699 become rows 0 to 199.
    columns_.resize(params.Count());
    for (std::size_t p = 0; p < params.Count(); ++p) FillColumn(columns_[p], params[p], offset, count);
    // Keep every round trip well inside the server's packet limit; the caller's transaction keeps the
    // pieces atomic.
    const std::size_t budget = std::max<std::size_t>(session_.MaxPacket() / 2, 64 * 1024);
    std::size_t start = 0;
    while (start < count) {
      std::size_t bytes = 0, end = start;
      while (end < count) {
        const std::size_t row = RowBytes(end);
        // The first row of a piece is taken whatever its size, otherwise a row above the budget
        // would loop forever. With a 4 MiB packet the budget is 2,097,152 bytes; rows estimated at
        // 220 bytes give pieces of 9,532.
        if (end > start && bytes + row > budget) break;
        bytes += row;
        ++end;
      }
      // An INSERT of the whole batch in one bulk execution is atomic by itself.
      if (!(start == 0 && end == count && session_.Bulk() && plainInsert_)) session_.StartTransaction();
      if (session_.Bulk()) {
        ExecuteBulk(start, end - start);
      } else if (plainInsert_) {
        ExecuteMultiRow(start, end - start);
      } else {
        for (std::size_t r = start; r < end; ++r) ExecuteOneRow(r);
      }
      start = end;
    }
  }

 private:
  [[noreturn]] void ThrowError() const { ThrowStatementError(stmt_); }

  // An estimate on the high side for text, which counts double because escaping can turn each byte
  // into two. One 100-byte text and one integer give 4 + 204 + 12 = 220.
  std::size_t RowBytes(std::size_t r) const {
    std::size_t bytes = 4;
    for (const MySqlColumn& c : columns_) bytes += c.kind == BindKind::Text ? c.lengths[r] * 2 + 4 : 12;
    return bytes;
  }

  // Converts one parameter's slice into arrays of a single kind, since a bound column has one type
  // for all its rows. NULL rows still take a slot in each array so that indexes line up; the
  // indicator makes their value irrelevant.
  void FillColumn(MySqlColumn& c, const TParam& param, std::size_t offset, std::size_t count) {
    c.kind = ChooseBindKind(param, offset, count);
    c.indicators.assign(count, STMT_INDICATOR_NONE);
    for (std::size_t r = 0; r < count; ++r) {
      if (param.Value(offset + r).Kind == TValueKind::Null) c.indicators[r] = STMT_INDICATOR_NULL;
    }
    switch (c.kind) {
      case BindKind::Int32:
        c.type = MYSQL_TYPE_LONG;
        c.int32s.resize(count);
        for (std::size_t r = 0; r < count; ++r)
          c.int32s[r] = static_cast<std::int32_t>(param.Value(offset + r).Int);
        break;
      case BindKind::Int64:
        c.type = MYSQL_TYPE_LONGLONG;
        c.int64s.resize(count);
        for (std::size_t r = 0; r < count; ++r) c.int64s[r] = param.Value(offset + r).Int;
        break;
      case BindKind::Double:
        c.type = MYSQL_TYPE_DOUBLE;
        c.doubles.resize(count);
        for (std::size_t r = 0; r < count; ++r) c.doubles[r] = param.Value(offset + r).Float;
        break;
      case BindKind::DateTime: {
        const DateTimePart part = DateTimePartFor(param.DataType);
        c.type = part == DateTimePart::DateOnly   ? MYSQL_TYPE_DATE
                 : part == DateTimePart::TimeOnly ? MYSQL_TYPE_TIME
                                                  : MYSQL_TYPE_DATETIME;
        // Sized in full before the loop takes addresses, as a later reallocation would leave
        // timePointers dangling.
        c.times.assign(count, MYSQL_TIME{});
        c.timePointers.resize(count);
        for (std::size_t r = 0; r < count; ++r) {
          MYSQL_TIME& t = c.times[r];
          c.timePointers[r] = &t;
          const TParamValue& v = param.Value(offset + r);
          if (v.Kind == TValueKind::Null) continue;
          const TDateTimeParts d = v.DateTimeParts();
          if (part != DateTimePart::TimeOnly) {
            t.year = static_cast<unsigned>(d.Year);
            t.month = d.Month;
            t.day = d.Day;
          }
          if (part != DateTimePart::DateOnly) {
            t.hour = d.Hour;
            t.minute = d.Minute;
            t.second = d.Second;
            // second_part is in microseconds: 250 ms becomes 250,000.
            t.second_part = d.Millisecond * 1000UL;
          }
          t.time_type = part == DateTimePart::DateOnly   ? MYSQL_TIMESTAMP_DATE
                        : part == DateTimePart::TimeOnly ? MYSQL_TIMESTAMP_TIME
                                                         : MYSQL_TIMESTAMP_DATETIME;
        }
        break;
      }
      case BindKind::Null:
      case BindKind::Text: {
        c.type = MYSQL_TYPE_STRING;
        c.texts.resize(count);
        c.lengths.assign(count, 0);
        // Sized before the loop, so the strings do not move after texts has pointed into them. A
        // column of NULLs skips this because its rows leave the loop body before converted is
        // used.
        if (c.kind == BindKind::Text) c.converted.resize(count);
        for (std::size_t r = 0; r < count; ++r) {
          const TParamValue& v = param.Value(offset + r);
          const std::string* text = &v.Text;
          if (v.Kind == TValueKind::Null) {
            c.texts[r] = "";
            continue;
          }
          if (v.Kind != TValueKind::String) {
            c.converted[r].clear();
            AppendValueText(c.converted[r], v, param.DataType);
            text = &c.converted[r];
          }
          c.texts[r] = text->data();
          c.lengths[r] = text->size();
        }
        break;
      }
    }
  }

  // Gives the address of row start, so a later piece binds the same arrays further along. Temporal
  // and text columns yield arrays of pointers, the numeric ones arrays of values.
  void* ColumnBuffer(MySqlColumn& c, std::size_t start) {
    switch (c.kind) {
      case BindKind::Int32:
        return c.int32s.data() + start;
      case BindKind::Int64:
        return c.int64s.data() + start;
      case BindKind::Double:
        return c.doubles.data() + start;
      case BindKind::DateTime:
        return c.timePointers.data() + start;
      default:
        return c.texts.data() + start;
    }
  }

  void ExecuteBulk(std::size_t start, std::size_t count) {
    binds_.assign(sql_.Occurrences.size(), MYSQL_BIND{});
    for (std::size_t k = 0; k < binds_.size(); ++k) {
      // Binds by placeholder, not by parameter: for :P0, :P1, :P0 the columns are 0, 1, 0, and the
      // first one is bound twice.
      MySqlColumn& c = columns_[sql_.Occurrences[k]];
      MYSQL_BIND& b = binds_[k];
      b.buffer_type = c.type;
      b.buffer = ColumnBuffer(c, start);
      b.u.indicator = c.indicators.data() + start;
      if (c.kind == BindKind::Text || c.kind == BindKind::Null) b.length = c.lengths.data() + start;
    }
    // Set again for each piece, because the last is often shorter than those before.
    unsigned int arraySize = static_cast<unsigned int>(count);
    if (mysql_stmt_attr_set(stmt_, STMT_ATTR_ARRAY_SIZE, &arraySize)) ThrowError();
    if (mysql_stmt_bind_param(stmt_, binds_.data())) ThrowError();
    if (mysql_stmt_execute(stmt_)) ThrowError();
  }

  void ExecuteOneRow(std::size_t r) {
    binds_.assign(sql_.Occurrences.size(), MYSQL_BIND{});
    // Sized before the loop stores addresses of its elements. It holds chars because a
    // vector<bool> has no addressable elements.
    isNull_.assign(binds_.size(), 0);
    for (std::size_t k = 0; k < binds_.size(); ++k) {
      MySqlColumn& c = columns_[sql_.Occurrences[k]];
      MYSQL_BIND& b = binds_[k];
      b.buffer_type = c.type;
      isNull_[k] = c.indicators[r] == STMT_INDICATOR_NULL;
      b.is_null = reinterpret_cast<my_bool*>(&isNull_[k]);
      // Without an array size the client expects the value itself, so temporal and text columns
      // pass the pointer stored for row r rather than the pointer array.
      switch (c.kind) {
        case BindKind::DateTime:
          b.buffer = c.timePointers[r];
          break;
        case BindKind::Null:
        case BindKind::Text:
          b.buffer = const_cast<char*>(c.texts[r]);
          b.buffer_length = c.lengths[r];
          b.length = &c.lengths[r];
          break;
        default:
          b.buffer = ColumnBuffer(c, r);
      }
    }
    if (mysql_stmt_bind_param(stmt_, binds_.data())) ThrowError();
    if (mysql_stmt_execute(stmt_)) ThrowError();
  }

  // Writes one value as SQL text for the multi-row INSERT. The indicator is checked first, since a
  // NULL row's slot holds a placeholder value.
  void AppendLiteral(std::string& out, const MySqlColumn& c, std::size_t r) {
    if (c.indicators[r] == STMT_INDICATOR_NULL) {
      out += "NULL";
      return;
    }
    char buf[40];
    switch (c.kind) {
      case BindKind::Int32:
        out += std::to_string(c.int32s[r]);
        return;
      case BindKind::Int64:
        out += std::to_string(c.int64s[r]);
        return;
      case BindKind::Double: {
        // to_chars gives the shortest text that reads back as the same double, with a point as
        // decimal sign whatever the locale: 0.1 gives 0.1.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, c.doubles[r]);
        out.append(buf, end);
        return;
      }
      case BindKind::DateTime: {
        const MYSQL_TIME& t = c.times[r];
        TDateTimeParts d;
        d.Year = static_cast<std::int16_t>(t.year);
        d.Month = static_cast<std::uint8_t>(t.month);
        d.Day = static_cast<std::uint8_t>(t.day);
        d.Hour = static_cast<std::uint8_t>(t.hour);
        d.Minute = static_cast<std::uint8_t>(t.minute);
        d.Second = static_cast<std::uint8_t>(t.second);
        // Undoes the scaling in FillColumn: 250,000 microseconds become 250 ms again.
        d.Millisecond = static_cast<std::uint16_t>(t.second_part / 1000);
        out += '\'';
        AppendDateTime(out, d,
                       c.type == MYSQL_TYPE_DATE   ? DateTimePart::DateOnly
                       : c.type == MYSQL_TYPE_TIME ? DateTimePart::TimeOnly
                                                   : DateTimePart::Both);
        out += '\'';
        return;
      }
      default: {
        out += '\'';
        const std::size_t at = out.size();
        // Worst case for escaping: two bytes for each input byte plus the terminating zero the
        // client writes. O'Neil has 6 bytes, so 13 are reserved; 7 are written and the resize
        // below cuts off the rest.
        out.resize(at + c.lengths[r] * 2 + 1);
        const unsigned long written =
            mysql_real_escape_string(session_.Handle(), out.data() + at, c.texts[r], c.lengths[r]);
        out.resize(at + written);
        out += '\'';
      }
    }
  }

  // Builds one statement for the piece, such as INSERT INTO t (a,b) VALUES (1,'x'),(2,NULL).
  // Without a column list in the original statement none is written, and the values keep the
  // table's order. count must be at least 1, which Execute's loop guarantees.
  void ExecuteMultiRow(std::size_t start, std::size_t count) {
    std::string& sql = multiRow_;
    sql = "INSERT INTO " + plainInsert_->Target;
    if (!plainInsert_->Columns.empty()) {
      sql += " (";
      for (std::size_t k = 0; k < plainInsert_->Columns.size(); ++k) {
        if (k) sql += ',';
        sql += plainInsert_->Columns[k];
      }
      sql += ')';
    }
    sql += " VALUES ";
    for (std::size_t r = start; r < start + count; ++r) {
      if (r > start) sql += ',';
      sql += '(';
      for (std::size_t k = 0; k < plainInsert_->ValueParams.size(); ++k) {
        if (k) sql += ',';
        // ValueParams gives the parameter for each position in the row, so a parameter used twice
        // is written twice.
        AppendLiteral(sql, columns_[plainInsert_->ValueParams[k]], r);
      }
      sql += ')';
    }
    session_.ExecDirect(sql);
  }

  MySqlSession& session_;
  // A copy, so the statement does not depend on how long the caller keeps its parsed text.
  ParsedSql sql_;
  std::optional<PlainInsert> plainInsert_;
  MYSQL_STMT* stmt_ = nullptr;
  std::vector<MySqlColumn> columns_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<char> isNull_;
  std::string multiRow_;
};

// Defined down here because it needs the complete MySqlStatement type. The parameters go unused:
// column types are chosen from the values at each Execute.
std::unique_ptr<Statement> MySqlSession::Prepare(const ParsedSql& sql, const TParams&) {
  return std::make_unique<MySqlStatement>(*this, sql);
}

}  // namespace

std::unique_ptr<Session> ConnectMySql(const TUniConnection& settings) {
  return std::make_unique<MySqlSession>(settings);
}

}  // namespace xlimport::data::detail

// The entry the provider loader looks up in this module.
extern "C" __attribute__((visibility("default"))) xlimport::data::detail::Session* xlimport_provider_connect(
    const xlimport::data::TUniConnection& settings, xlimport::data::detail::Dialect dialect) {
  (void)dialect;
  // Gives up ownership, as a unique_ptr does not fit a C entry point; the caller must delete the
  // session. The dialect is ignored because this module's sessions have just one.
  return xlimport::data::detail::ConnectMySql(settings).release();
}
