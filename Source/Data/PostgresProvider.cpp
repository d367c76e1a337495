// PostgreSQL through libpq. A plain "INSERT INTO t (columns) VALUES (parameters)" batch travels as one
// COPY FROM STDIN; any other statement is prepared once and its rows sent pipelined.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "FailureClass.h"
#include "Provider.h"

namespace xlimport::data::detail {
namespace {

// Type OIDs of the built-in types (pg_type.dat).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kInterval = 1186,
  kTimetz = 1266,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802,
};

TFieldType MapPostgresType(Oid type) {
  switch (type) {
    case kBool:
      return ftBoolean;
    case kBytea:
      return ftBlob;
    case kChar:
    case kBpchar:
      return ftFixedWideChar;
    case kName:
    case kVarchar:
      return ftWideString;
    case kInt8:
      return ftLargeint;
    case kInt2:
      return ftSmallint;
    case kInt4:
      return ftInteger;
    case kOid:
      return ftLongWord;
    case kText:
    case kJson:
    case kXml:
    case kJsonb:
      return ftWideMemo;
    case kFloat4:
      return ftSingle;
    case kFloat8:
      return ftFloat;
    case kMoney:
      return ftCurrency;
    case kDate:
      return ftDate;
    case kTime:
    case kTimetz:
      return ftTime;
    case kTimestamp:
    case kTimestamptz:
      return ftDateTime;
    case kNumeric:
      return ftFMTBcd;
    case kUuid:
      return ftGuid;
    case kInterval:
    default:
      return ftWideString;  // every type has a text form
  }
}

// A failure without a server's result: the connection's own message; lost when the connection is.
EDatabaseError ConnectionFailure(PGconn* conn) {
  const bool lost = PQstatus(conn) == CONNECTION_BAD;
  return EDatabaseError(PQerrorMessage(conn), lost ? TFailureKind::ConnectionLost : TFailureKind::Other);
}

std::string ResultError(const PGresult* result, PGconn* conn) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) return PQerrorMessage(conn);
  std::string message = primary;
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    message += "\nDETAIL: ";
    message += detail;
  }
  if (const char* context = PQresultErrorField(result, PG_DIAG_CONTEXT)) {
    message += "\nCONTEXT: ";
    message += context;
  }
  return message;
}

// The server's refusal with its SQLSTATE, or the connection's failure when there is no result from the
// server.
EDatabaseError ResultFailure(const PGresult* result, PGconn* conn) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (!state) {
    EDatabaseError failure = ConnectionFailure(conn);
    if (result && failure.Kind() != TFailureKind::ConnectionLost)
      return EDatabaseError(ResultError(result, conn), failure.Kind());
    return failure;
  }
  TFailureKind kind = FailureKindOfSqlState(state);
  if (PQstatus(conn) == CONNECTION_BAD) kind = TFailureKind::ConnectionLost;
  return EDatabaseError(ResultError(result, conn), kind, state);
}

// Owns one PGresult.
struct Result {
  PGresult* r;
  explicit Result(PGresult* result) : r(result) {}
  ~Result() { PQclear(r); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ExecStatusType Status() const { return PQresultStatus(r); }
};

// A COPY that one statement keeps open across its executions inside an explicit transaction (see PostgresCopy).
class OpenCopy {
 public:
  // Sends the end of the data and reads the outcome; throws what the server refused.
  virtual void EndCopy() = 0;

 protected:
  ~OpenCopy() = default;
};

class PostgresSession final : public Session {
 public:
  explicit PostgresSession(const TUniConnection& settings) {
    const std::string port = settings.Port > 0 ? std::to_string(settings.Port) : std::string();
    const std::string timeout = Option(settings, "PostgreSQL.ConnectionTimeout").value_or("15");
    const std::string sslMode = Option(settings, "PostgreSQL.SSLMode").value_or("prefer");
    std::vector<const char*> keys, values;
    auto add = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      keys.push_back(key);
      values.push_back(value.c_str());
    };
    add("host", settings.Server);
    add("port", port);
    add("dbname", settings.Database);
    add("user", settings.Username);
    add("password", settings.Password);
    add("connect_timeout", timeout);
    add("sslmode", sslMode);
    static const std::string kEncoding = "UTF8", kApplication = "xlimport";
    add("client_encoding", kEncoding);
    add("application_name", kApplication);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_) throw EDatabaseError("Out of memory starting a PostgreSQL connection");
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw EDatabaseError(message, TFailureKind::ConnectionLost);
    }
    // Notices (such as "table does not exist, skipping") are not failures; keep them off stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  ~PostgresSession() override {
    if (conn_) PQfinish(conn_);
  }

  Dialect SqlDialect() const override { return Dialect::Postgres; }

  PGconn* Handle() const { return conn_; }

  void Check(const Result& result, ExecStatusType expected) const {
    if (result.Status() != expected) throw ResultFailure(result.r, conn_);
  }

  void ExecDirect(std::string_view sql) override {
    EndOpenCopy();
    StartTransaction();
    Run(sql);
  }

  void Query(std::string_view sql, std::vector<TField>& fields, Rows& rows) override {
    EndOpenCopy();
    StartTransaction();
    const std::string text(sql);
    Result result(PQexec(conn_, text.c_str()));
    const ExecStatusType status = result.Status();
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
      throw ResultFailure(result.r, conn_);
    }
    const int columns = PQnfields(result.r);
    for (int k = 0; k < columns; ++k) {
      TField& f = fields.emplace_back();
      f.FieldName = PQfname(result.r, k);
      const Oid type = PQftype(result.r, k);
      f.DataType = MapPostgresType(type);
      const int modifier = PQfmod(result.r, k);
      if ((type == kVarchar || type == kBpchar) && modifier > 4) f.Size = modifier - 4;
      f.NativeType = "oid " + std::to_string(type);
    }
    const int count = PQntuples(result.r);
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      auto& row = rows.emplace_back(static_cast<std::size_t>(columns));
      for (int k = 0; k < columns; ++k) {
        if (!PQgetisnull(result.r, r, k))
          row[k].emplace(PQgetvalue(result.r, r, k), PQgetlength(result.r, r, k));
      }
    }
  }

  std::unique_ptr<Statement> Prepare(const ParsedSql& sql, const TParams& params) override;

  void Begin() override {
    EndOpenCopy();
    beginDeferred_ = false;
    Run("BEGIN");
    explicitTransaction_ = true;
  }
  // One COPY is atomic by itself: a transaction of one call starts only before a call that needs it.
  void BeginForOneCall() override { beginDeferred_ = true; }
  // The transaction BeginForOneCall left unstarted, before a call that needs it.
  void StartTransaction() {
    if (std::exchange(beginDeferred_, false)) Run("BEGIN");
  }
  // After a COPY that ran as its own transaction, the server has committed it (or rolled it back when it
  // failed): nothing to send. A COPY still open is ended first; what it fails with rolls the transaction back
  // and is thrown.
  void Commit() override {
    explicitTransaction_ = false;
    try {
      EndOpenCopy();
    } catch (const std::exception&) {
      beginDeferred_ = false;
      RunIgnoringFailure("ROLLBACK");
      throw;
    }
    if (!std::exchange(beginDeferred_, false)) Run("COMMIT");
  }
  // The statement and the COMMIT go in one simple query: one round trip. A failing statement aborts the
  // transaction; the COMMIT after it in the same text is not run.
  void CommitWith(std::string_view sql) override {
    if (beginDeferred_) {
      Session::CommitWith(sql);
      return;
    }
    explicitTransaction_ = false;
    EndOpenCopy();
    std::string text(sql);
    text += ";COMMIT";
    Run(text);
  }
  // A COPY left open, or unfinished by a failure on this side, is ended as failed first.
  void Rollback() override {
    explicitTransaction_ = false;
    failedCopy_.reset();
    openCopy_ = nullptr;
    if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) PQexitPipelineMode(conn_);
    if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE) {
      PQputCopyEnd(conn_, "the client abandoned the data");
      while (PGresult* raw = PQgetResult(conn_)) PQclear(raw);
    }
    if (!std::exchange(beginDeferred_, false)) Run("ROLLBACK");
  }

  int NextStatementNumber() { return ++statements_; }

  // Between Begin and Commit or Rollback: statements may leave a COPY open for the next execution.
  bool InExplicitTransaction() const { return explicitTransaction_; }
  bool IsOpenCopy(const OpenCopy* copy) const { return openCopy_ == copy; }
  void SetOpenCopy(OpenCopy* copy) { openCopy_ = copy; }
  // Ends the COPY left open, if any, before the connection is used otherwise.
  void EndOpenCopy() {
    if (OpenCopy* copy = std::exchange(openCopy_, nullptr)) copy->EndCopy();
    if (failedCopy_) {
      const EDatabaseError failure = *failedCopy_;
      failedCopy_.reset();
      throw failure;
    }
  }
  // For a statement going away with its COPY open: what ending it fails with is thrown by the Commit.
  void EndOpenCopyLater(OpenCopy* copy) {
    if (openCopy_ != copy) return;
    try {
      EndOpenCopy();
    } catch (const EDatabaseError& e) {
      failedCopy_ = e;
    } catch (const std::exception& e) {
      failedCopy_ = EDatabaseError(e.what());
    }
  }

 private:
  void RunIgnoringFailure(const char* sql) { PQclear(PQexec(conn_, sql)); }

  // One statement text on its own.
  void Run(std::string_view sql) {
    const std::string text(sql);
    Result result(PQexec(conn_, text.c_str()));
    const ExecStatusType status = result.Status();
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
      throw ResultFailure(result.r, conn_);
    }
  }

  PGconn* conn_ = nullptr;
  int statements_ = 0;
  bool beginDeferred_ = false;
  bool explicitTransaction_ = false;
  OpenCopy* openCopy_ = nullptr;
  std::optional<EDatabaseError> failedCopy_;  // see EndOpenCopyLater
};

void AppendCopyText(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                         : c == '\t' ? "\\t"
                                     : nullptr;
    if (!escape) continue;
    out.append(text.data() + run, i - run);
    out.append(escape, 2);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Binary COPY encodings the layer writes itself; other column types travel as text.
enum class BinaryColumn { Unsupported, Int2, Int4, Int8, Float8, Text, Timestamp, Date, Bool };

BinaryColumn BinaryColumnFor(Oid type) {
  switch (type) {
    case kInt2:
      return BinaryColumn::Int2;
    case kInt4:
      return BinaryColumn::Int4;
    case kInt8:
      return BinaryColumn::Int8;
    case kFloat8:
      return BinaryColumn::Float8;
    case kText:
    case kVarchar:
    case kBpchar:
      return BinaryColumn::Text;
    case kTimestamp:
      return BinaryColumn::Timestamp;
    case kDate:
      return BinaryColumn::Date;
    case kBool:
      return BinaryColumn::Bool;
    default:
      return BinaryColumn::Unsupported;
  }
}

constexpr std::int64_t kMsPerDay = 86'400'000;
// 1 Jan 2000 in milliseconds since 30 Dec 1899 (the date-time elements' clock, see TParamValue).
constexpr std::int64_t kPostgresEpochMs = 36526 * kMsPerDay;

// Writes the low Bytes bytes of value, most significant first; returns the end.
template <int Bytes>
char* PutBigEndian(char* out, std::uint64_t value) {
  for (int k = Bytes - 1; k >= 0; --k) {
    out[k] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out + Bytes;
}

// Plain INSERT batches: one COPY per batch, in binary form when every column and value allows it (the server
// then parses nothing), otherwise in text form.
//
// Inside an explicit transaction the COPY stays open after a batch, and the next batch of the same form goes
// on in it: the server then pays once for the statement instead of once per batch, and nothing is committed
// before the transaction is anyway. What the server refused is told when the COPY ends: at the commit, or
// when the connection is next used otherwise.
class PostgresCopy final : public Statement, private OpenCopy {
 public:
  PostgresCopy(PostgresSession& session, PlainInsert insert) : session_(session), insert_(std::move(insert)) {
    std::string columns;
    for (std::size_t k = 0; k < insert_.Columns.size(); ++k) {
      if (k) columns += ',';
      columns += insert_.Columns[k];
    }
    textCommand_ = "COPY " + insert_.Target + " (" + columns + ") FROM STDIN";
    binaryCommand_ = textCommand_ + " (FORMAT binary)";
    // The target's column types decide the binary encodings; a missing table fails here with its own text.
    const std::string probe = "SELECT " + columns + " FROM " + insert_.Target + " WHERE false";
    Result prepared(PQprepare(session_.Handle(), "", probe.c_str(), 0, nullptr));
    session_.Check(prepared, PGRES_COMMAND_OK);
    Result described(PQdescribePrepared(session_.Handle(), ""));
    session_.Check(described, PGRES_COMMAND_OK);
    for (int k = 0; k < PQnfields(described.r); ++k)
      kinds_.push_back(BinaryColumnFor(PQftype(described.r, k)));
  }

  ~PostgresCopy() { session_.EndOpenCopyLater(this); }

  void Execute(const TParams& params, std::size_t offset, std::size_t count) override {
    const bool binary = BinaryFits(params, offset, count);
    PGconn* conn = session_.Handle();
    text_.clear();
    used_ = 0;
    if (!session_.IsOpenCopy(this) || openBinary_ != binary) {
      session_.EndOpenCopy();
      {
        Result start(PQexec(conn, (binary ? binaryCommand_ : textCommand_).c_str()));
        session_.Check(start, PGRES_COPY_IN);
      }
      if (binary) {
        char* out = Room(19);
        std::memcpy(out, "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
        used_ += 19;
      }
    } else {
      session_.SetOpenCopy(nullptr);
    }
    openBinary_ = binary;
    columns_.clear();
    for (std::size_t index : insert_.ValueParams) columns_.push_back(&params[index]);
    // Small pieces let the server parse one while the next is formatted.
    constexpr std::size_t kChunk = 64 << 10;
    bool sent = true;
    for (std::size_t r = offset; r < offset + count && sent; ++r) {
      if (binary) {
        AppendBinaryRow(r);
      } else {
        AppendTextRow(r);
      }
      if ((binary ? used_ : text_.size()) >= kChunk) sent = SendPiece(conn, binary);
    }
    if (sent && session_.InExplicitTransaction()) {
      if (SendPiece(conn, binary)) {
        session_.SetOpenCopy(this);
        return;
      }
      sent = false;
    }
    Finish(sent);
  }

 private:
  // Binary form only when each value has exactly the column's own kind, so that the server's checks and
  // messages (ranges, lengths, formats) stay those of its text input for everything else.
  bool BinaryFits(const TParams& params, std::size_t offset, std::size_t count) const {
    if (kinds_.size() != insert_.ValueParams.size()) return false;
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      const TParam& param = params[insert_.ValueParams[k]];
      const BinaryColumn kind = kinds_[k];
      if (kind == BinaryColumn::Unsupported) return false;
      if ((kind == BinaryColumn::Timestamp || kind == BinaryColumn::Date) && param.DataType == ftTime)
        return false;
      for (std::size_t r = offset; r < offset + count; ++r) {
        const TParamValue& v = param.Value(r);
        bool fits = false;
        switch (v.Kind) {
          case TValueKind::Null:
            fits = true;
            break;
          case TValueKind::String:
            fits = kind == BinaryColumn::Text;
            break;
          case TValueKind::Int32:
          case TValueKind::Int64:
            fits = kind == BinaryColumn::Int4   ? v.Int >= INT32_MIN && v.Int <= INT32_MAX
                   : kind == BinaryColumn::Int2 ? v.Int >= INT16_MIN && v.Int <= INT16_MAX
                                                : kind == BinaryColumn::Int8;
            break;
          case TValueKind::Double:
            fits = kind == BinaryColumn::Float8;
            break;
          case TValueKind::DateTime:
            fits = kind == BinaryColumn::Timestamp || kind == BinaryColumn::Date;
            break;
        }
        if (!fits) return false;
      }
    }
    return true;
  }

  void EndCopy() override {
    text_.clear();
    used_ = 0;
    Finish(true);
  }

  // Sends what is left of the data and its end, and reads the outcome.
  void Finish(bool sent) {
    PGconn* conn = session_.Handle();
    if (openBinary_ && sent) used_ = PutBigEndian<2>(Room(2), 0xFFFF) - binary_.data();
    if (sent) sent = SendPiece(conn, openBinary_);
    if (PQputCopyEnd(conn, sent ? nullptr : "client failed sending the data") != 1) {
      throw ConnectionFailure(conn);
    }
    std::optional<EDatabaseError> error;
    while (PGresult* raw = PQgetResult(conn)) {
      Result result(raw);
      if (result.Status() != PGRES_COMMAND_OK && !error) error = ResultFailure(raw, conn);
    }
    if (error) throw *error;
  }

  // Room for n more bytes of binary data after the used ones; valid until the next call.
  char* Room(std::size_t n) {
    if (n > binary_.size() - used_) binary_.resize(std::max(binary_.size() * 2, used_ + n));
    return binary_.data() + used_;
  }

  // Sends the data built so far; false when the connection took none.
  bool SendPiece(PGconn* conn, bool binary) {
    const char* data = binary ? binary_.data() : text_.data();
    const std::size_t size = binary ? used_ : text_.size();
    const bool sent = size == 0 || PQputCopyData(conn, data, static_cast<int>(size)) == 1;
    used_ = 0;
    text_.clear();
    return sent;
  }

  void AppendBinaryRow(std::size_t r) {
    // Every field but a text fits in its 4-byte length and 8 bytes of value.
    char* out = Room(2 + 12 * kinds_.size());
    out = PutBigEndian<2>(out, kinds_.size());
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      const TParam& param = *columns_[k];
      const TParamValue& v = param.Value(r);
      if (v.Kind == TValueKind::Null) {
        out = PutBigEndian<4>(out, 0xFFFFFFFFu);
        continue;
      }
      switch (kinds_[k]) {
        case BinaryColumn::Int2:
          out = PutBigEndian<4>(out, 2);
          out = PutBigEndian<2>(out, static_cast<std::uint64_t>(v.Int));
          break;
        case BinaryColumn::Int4:
          out = PutBigEndian<4>(out, 4);
          out = PutBigEndian<4>(out, static_cast<std::uint64_t>(v.Int));
          break;
        case BinaryColumn::Int8:
          out = PutBigEndian<4>(out, 8);
          out = PutBigEndian<8>(out, static_cast<std::uint64_t>(v.Int));
          break;
        case BinaryColumn::Float8: {
          std::uint64_t bits;
          std::memcpy(&bits, &v.Float, 8);
          out = PutBigEndian<4>(out, 8);
          out = PutBigEndian<8>(out, bits);
          break;
        }
        case BinaryColumn::Text: {
          // The fields after this one keep the room reserved for them.
          const std::size_t size = v.Text.size();
          used_ = static_cast<std::size_t>(out - binary_.data());
          out = Room(4 + size + 12 * (kinds_.size() - k - 1));
          out = PutBigEndian<4>(out, size);
          std::memcpy(out, v.Text.data(), size);
          out += size;
          break;
        }
        case BinaryColumn::Timestamp:
        case BinaryColumn::Date: {
          const std::int64_t ms = v.Int - kPostgresEpochMs;
          std::int64_t days = ms / kMsPerDay;
          if (ms % kMsPerDay < 0) --days;
          if (kinds_[k] == BinaryColumn::Date) {
            out = PutBigEndian<4>(out, 4);
            out = PutBigEndian<4>(out, static_cast<std::uint64_t>(days));
            break;
          }
          const std::int64_t micros = param.DataType == ftDate ? days * 86'400'000'000LL : ms * 1000;
          out = PutBigEndian<4>(out, 8);
          out = PutBigEndian<8>(out, static_cast<std::uint64_t>(micros));
          break;
        }
        case BinaryColumn::Bool:
          out = PutBigEndian<4>(out, 1);
          *out++ = static_cast<char>(v.Int != 0);
          break;
        case BinaryColumn::Unsupported:
          break;
      }
    }
    used_ = static_cast<std::size_t>(out - binary_.data());
  }

  void AppendTextRow(std::size_t r) {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (k) text_ += '\t';
      const TParam& param = *columns_[k];
      const TParamValue& v = param.Value(r);
      if (v.Kind == TValueKind::Null) {
        text_ += "\\N";
      } else if (v.Kind == TValueKind::String) {
        AppendCopyText(text_, v.Text);
      } else {
        AppendValueText(text_, v, param.DataType);  // numbers and dates need no escaping
      }
    }
    text_ += '\n';
  }

  PostgresSession& session_;
  PlainInsert insert_;
  std::vector<BinaryColumn> kinds_;
  std::string textCommand_;
  std::string binaryCommand_;
  // The batch's parameters in the order of the columns.
  std::vector<const TParam*> columns_;
  // The piece being built: binary_ up to used_ (grown, never shrunk, so its pages are touched once), or
  // text_.
  std::vector<char> binary_;
  std::size_t used_ = 0;
  std::string text_;
  bool openBinary_ = false;  // the form of the COPY begun last
};

// Any other statement: prepared once, rows sent in pipelined chunks.
class PostgresPipeline final : public Statement {
 public:
  PostgresPipeline(PostgresSession& session, const ParsedSql& sql)
      : session_(session), name_("xlimport_" + std::to_string(session.NextStatementNumber())) {
    Result result(PQprepare(session_.Handle(), name_.c_str(), sql.Text.c_str(),
                            static_cast<int>(sql.Names.size()), nullptr));
    session_.Check(result, PGRES_COMMAND_OK);
  }
  ~PostgresPipeline() override {
    const std::string deallocate = "DEALLOCATE " + name_;
    PQclear(PQexec(session_.Handle(), deallocate.c_str()));
  }

  void Execute(const TParams& params, std::size_t offset, std::size_t count) override {
    session_.EndOpenCopy();
    // Each pipeline sync would end a transaction of its own.
    session_.StartTransaction();
    PGconn* conn = session_.Handle();
    const std::size_t n = params.Count();
    values_.resize(n);
    scratch_.resize(n);
    if (PQenterPipelineMode(conn) != 1) throw ConnectionFailure(conn);
    std::optional<EDatabaseError> error;
    constexpr std::size_t kChunk = 1000;
    for (std::size_t start = offset; start < offset + count && !error; start += kChunk) {
      const std::size_t end = std::min(offset + count, start + kChunk);
      for (std::size_t r = start; r < end; ++r) {
        for (std::size_t p = 0; p < n; ++p) {
          const TParamValue& v = params[p].Value(r);
          if (v.Kind == TValueKind::Null) {
            values_[p] = nullptr;
          } else if (v.Kind == TValueKind::String) {
            values_[p] = v.Text.c_str();
          } else {
            scratch_[p].clear();
            AppendValueText(scratch_[p], v, params[p].DataType);
            values_[p] = scratch_[p].c_str();
          }
        }
        if (PQsendQueryPrepared(conn, name_.c_str(), static_cast<int>(n), values_.data(), nullptr, nullptr,
                                0) != 1) {
          error = ConnectionFailure(conn);
          break;
        }
      }
      if (PQpipelineSync(conn) != 1 && !error) error = ConnectionFailure(conn);
      ReadUntilSync(conn, end - start, error);
    }
    PQexitPipelineMode(conn);
    if (error) throw *error;
  }

 private:
  void ReadUntilSync(PGconn* conn, std::size_t queries, std::optional<EDatabaseError>& error) {
    std::size_t idle = 0;
    for (;;) {
      PGresult* raw = PQgetResult(conn);
      if (!raw) {
        // One NULL ends each query's results; more than that means the connection broke.
        if (++idle > queries + 1) {
          if (!error) error = ConnectionFailure(conn);
          return;
        }
        continue;
      }
      Result result(raw);
      const ExecStatusType status = result.Status();
      if (status == PGRES_PIPELINE_SYNC) return;
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_ABORTED &&
          !error) {
        error = ResultFailure(raw, conn);
      }
    }
  }

  PostgresSession& session_;
  std::string name_;
  std::vector<const char*> values_;
  std::vector<std::string> scratch_;
};

std::unique_ptr<Statement> PostgresSession::Prepare(const ParsedSql& sql, const TParams&) {
  EndOpenCopy();
  auto insert = MatchPlainInsert(sql, Dialect::Postgres);
  if (insert && !insert->Columns.empty()) return std::make_unique<PostgresCopy>(*this, std::move(*insert));
  return std::make_unique<PostgresPipeline>(*this, sql);
}

}  // namespace

std::unique_ptr<Session> ConnectPostgres(const TUniConnection& settings) {
  return std::make_unique<PostgresSession>(settings);
}

}  // namespace xlimport::data::detail

// The entry the provider loader looks up in this module.
extern "C" __attribute__((visibility("default"))) xlimport::data::detail::Session* xlimport_provider_connect(
    const xlimport::data::TUniConnection& settings, xlimport::data::detail::Dialect dialect) {
  (void)dialect;
  return xlimport::data::detail::ConnectPostgres(settings).release();
}
