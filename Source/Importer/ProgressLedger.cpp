/*
 * Turns one import job's progress into SQL against a single table. The constructor fixes the
 * quoted table name and the job's key, and the statements are built from these two. Ensure, Read
 * and Remove run their SQL at once through OnItsOwn, whereas StartStatements and UpdateStatement
 * only return text for the caller to run in its batch's transaction. Read does not handle a
 * missing table, so Ensure comes first.
 */
#include "ProgressLedger.h"

#include <charconv>
#include <utility>

namespace xlimport {

// The empty test comes first because front() and back() need a character. With the dots at the
// ends and ".." refused, no part between dots can be empty, which the constructor's splitting
// relies on.
bool IsValidProgressTableName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c == '#' || c == '.';
    if (!ok) return false;
  }
  return !(name.front() >= '0' && name.front() <= '9');
}

// key_ is computed from job_, as the parameter has already been moved from; this needs job_
// declared before key_ in the class.
TProgressLedger::TProgressLedger(data::TUniConnection& db, std::string table, TImportJob job)
    : db_(db), table_(std::move(table)), job_(std::move(job)), key_(job_.Key()) {
  if (!IsValidProgressTableName(table_)) throw data::EDatabaseError("invalid progress table name: " + table_);
  // Each part quoted on its own: "schema"."table".
  std::size_t begin = 0;
  for (;;) {
    const std::size_t dot = table_.find('.', begin);
    // For "main.progress" the first pass takes 4 characters from 0, the second starts at 5. There
    // dot is npos, and substr cuts the oversized length to what remains.
    quotedTable_ += db_.QuoteIdentifier(table_.substr(begin, dot - begin));
    if (dot == std::string::npos) break;
    quotedTable_ += '.';
    begin = dot + 1;
  }
}

template <class Work>
void TProgressLedger::OnItsOwn(Work&& work) {
  // Noted before work runs, since a query may itself open a transaction. A caller's open batch
  // must not be committed halfway by a mere read.
  const bool open = db_.InTransaction();
  work();
  if (!open && db_.InTransaction()) db_.Commit();
}

// A single quote is doubled, so O'Brien becomes 'O''Brien'. Which backslash rule applies is told
// by the character the connection quotes identifiers with.
std::string TProgressLedger::Literal(const std::string& text) const {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    // MariaDB reads a backslash as an escape by default: doubled, it stands for itself there; the other
    // databases never see one here (the values are the job's own texts, quoted for the reader of the table).
    if (c == '\\' && db_.QuoteIdentifier("x").front() == '`') out += '\\';
    out += c;
  }
  return out + "'";
}

bool TProgressLedger::Exists() {
  data::TUniQuery probe(&db_);
  try {
    OnItsOwn([&] {
      // Fetches no row, but naming the columns makes a table of the same name that lacks one of
      // them fail here too.
      probe.SetSQL("SELECT job, last_row, rows_committed, rows_rejected FROM " + quotedTable_ + " WHERE 1=2");
      probe.Open();
    });
    return true;
  } catch (const data::EDatabaseError& e) {
    // A lost connection says nothing about the table; returning false would send Ensure on to
    // CREATE TABLE. Other database errors count as "not there", and the failing CREATE then
    // reports the reason.
    if (e.Kind() == data::TFailureKind::ConnectionLost) throw;
    return false;
  }
}

void TProgressLedger::Ensure() {
  if (Exists()) return;
  const bool oracle = db_.QuoteIdentifier("x").front() == '"' && db_.ProviderName == "Oracle";
  // Oracle has no BIGINT; 19 digits hold the largest signed 64-bit value, and 10 digits the
  // largest 32-bit row number.
  const std::string big = oracle ? "NUMBER(19)" : "BIGINT";
  const std::string whole = oracle ? "NUMBER(10)" : "INTEGER";
  const std::string text = oracle ? "VARCHAR2(1000)" : "VARCHAR(1000)";
  const std::string name = oracle ? "VARCHAR2(255)" : "VARCHAR(255)";
  try {
    OnItsOwn([&] {
      db_.ExecSQL("CREATE TABLE " + quotedTable_ + " (job " + (oracle ? "VARCHAR2(32)" : "VARCHAR(32)") +
                  " NOT NULL PRIMARY KEY, workbook " + text + ", sheet_name " + name + ", target_table " +
                  name + ", first_row " + whole + ", end_row " + whole + ", last_row " + whole +
                  " NOT NULL, rows_committed " + big + " NOT NULL, rows_rejected " + big + " NOT NULL)");
    });
  } catch (const data::EDatabaseError&) {
    // Another import starting at the same moment may have made it first.
    if (!Exists()) throw;
  }
}

std::optional<TJobProgress> TProgressLedger::Read() {
  data::TUniQuery query(&db_);
  OnItsOwn([&] {
    query.SetSQL("SELECT last_row, rows_committed, rows_rejected FROM " + quotedTable_ + " WHERE job = '" +
                 key_ + "'");
    query.Open();
  });
  if (query.RecordCount() == 0) return std::nullopt;
  auto number = [&](std::size_t field) -> std::uint64_t {
    const auto& value = query.Value(0, field);
    std::uint64_t parsed = 0;
    // from_chars leaves parsed alone when it finds no number or one too large, so such a value
    // reads as 0, as a null does.
    if (value) std::from_chars(value->data(), value->data() + value->size(), parsed);
    return parsed;
  };
  TJobProgress progress;
  progress.LastRow = static_cast<int>(number(0));
  progress.Committed = number(1);
  progress.Rejected = number(2);
  return progress;
}

std::vector<std::string> TProgressLedger::StartStatements(const TJobProgress& progress) const {
  // The delete must run first: job is the primary key, so the insert would fail on a row left by
  // an earlier run.
  return {"DELETE FROM " + quotedTable_ + " WHERE job = '" + key_ + "'",
          "INSERT INTO " + quotedTable_ +
              " (job, workbook, sheet_name, target_table, first_row, end_row, last_row, rows_committed, "
              "rows_rejected) VALUES ('" +
              key_ + "', " + Literal(job_.Workbook) + ", " + Literal(job_.Sheet) + ", " +
              Literal(job_.Table) + ", " + std::to_string(job_.FirstRow) + ", " +
              std::to_string(job_.EndRow) + ", " + std::to_string(progress.LastRow) + ", " +
              std::to_string(progress.Committed) + ", " + std::to_string(progress.Rejected) + ")"};
}

// Writes totals, not increments: after batches of 40 and 50 rows the second statement says 90.
// Without a row for the job it changes nothing and raises no error, so the StartStatements must
// have run before.
std::string TProgressLedger::UpdateStatement(const TJobProgress& progress) const {
  return "UPDATE " + quotedTable_ + " SET last_row = " + std::to_string(progress.LastRow) +
         ", rows_committed = " + std::to_string(progress.Committed) +
         ", rows_rejected = " + std::to_string(progress.Rejected) + " WHERE job = '" + key_ + "'";
}

void TProgressLedger::Remove() {
  OnItsOwn([&] { db_.ExecSQL("DELETE FROM " + quotedTable_ + " WHERE job = '" + key_ + "'"); });
}

}  // namespace xlimport
