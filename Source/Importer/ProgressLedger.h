// The record, in the target database itself, of how far each import job has come: one row per job in the
// progress table (xlimport_progress unless named otherwise), written in the same transaction as each batch,
// so that what the table holds and what the record says never part. Resume reads it; a batch whose commit
// reply was lost is settled by reading it again on a new connection.
//
// Columns: job (the job's key, see TImportJob::Key), workbook, sheet_name, target_table, first_row, end_row
// (the job's identity, for people reading the table), last_row (every worksheet row of the range up to it is
// committed or in the reject file), rows_committed and rows_rejected (over every run of the job).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataAccess.h"
#include "JobIdentity.h"

namespace xlimport {

struct TJobProgress {
  int LastRow = 0;
  std::uint64_t Committed = 0;
  std::uint64_t Rejected = 0;
};

class TProgressLedger {
 public:
  static constexpr const char* kDefaultTable = "xlimport_progress";

  // Borrows the connection, which must outlive the ledger. table: a plain name (letters, digits, '_', '$',
  // '#', optionally schema-qualified with '.'); it is quoted for the database.
  TProgressLedger(data::TUniConnection& db, std::string table, TImportJob job);

  // Creates the table when it is missing. Throws data::EDatabaseError with the database's message when it
  // can neither read nor create it (no right to, a read-only database).
  void Ensure();
  // The job's row; nothing when there is none.
  std::optional<TJobProgress> Read();
  // The statements that write the job's row anew with progress: run in the first batch's transaction, so
  // that a run that commits nothing leaves the row of an earlier run as it was.
  std::vector<std::string> StartStatements(const TJobProgress& progress) const;
  // The statement that records progress; run inside the batch's transaction (TUniConnection::Commit).
  std::string UpdateStatement(const TJobProgress& progress) const;
  // Deletes the job's row (the job is done).
  void Remove();

  const std::string& Table() const { return table_; }
  const TImportJob& Job() const { return job_; }

 private:
  // Whether the table can be read (a lost connection propagates).
  bool Exists();
  // Runs work and commits what it opened, unless a transaction was open before (then it stays open).
  template <class Work>
  void OnItsOwn(Work&& work);
  std::string Literal(const std::string& text) const;

  data::TUniConnection& db_;
  std::string table_;
  std::string quotedTable_;
  TImportJob job_;
  std::string key_;
};

// Whether name may name the progress table: letters, digits, '_', '$', '#', with '.' between parts.
bool IsValidProgressTableName(const std::string& name);

}  // namespace xlimport
