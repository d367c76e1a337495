// How one batch goes into the database together with the job's progress, and what is done when that fails for
// a reason that is not the rows' own: a deadlock or serialization failure is tried again in a fresh
// transaction; a lost connection is re-opened and the batch settled by reading the progress table, never by
// guessing, then sent again only when it did not commit (and only when retries are allowed).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DataAccess.h"
#include "ProgressLedger.h"

namespace xlimport {

class TBatchCommitter {
 public:
  // Borrows the connection, the INSERT query and the ledger; all must outlive the committer. ledger null:
  // each batch is one Execute under the connection's AutoCommit and nothing records progress (targets
  // without the progress table). retries: how many lost connections may be re-opened with the import going
  // on.
  TBatchCommitter(data::TUniConnection& db, data::TUniQuery& insert, TProgressLedger* ledger, int retries);

  // The job's progress as committed so far (or, while batches are held, as it will be committed with them).
  const TJobProgress& Progress() const { return progress_; }
  void SetProgress(const TJobProgress& progress) { progress_ = committed_ = progress; }
  // The progress as the database acknowledged it (or, after a lost reply, as the progress table showed it):
  // Progress without the rejects counted since the last commit.
  const TJobProgress& Committed() const { return committed_; }
  // Rows written to the reject file since the last commit: counted in the next progress record.
  void CountRejected(std::size_t rows) { progress_.Rejected += rows; }
  bool RecordsProgress() const { return ledger_ != nullptr; }
  // Statements that the next transaction runs first (the job's row written anew); cleared by its commit.
  void SetStartStatements(std::vector<std::string> statements) { startStatements_ = std::move(statements); }
  const std::vector<std::string>& StartStatements() const { return startStatements_; }

  // Sends elements offset .. offset+count-1 of the query's parameters, whose last worksheet row is lastRow,
  // and records the progress up to lastRow in the same transaction. hold: the transaction stays open (it is
  // committed or rolled back by the caller). Throws data::EDatabaseError when the batch is not committed
  // (or, after a lost connection, when the import is not to go on: Progress then says what the database
  // holds). beforeCommit, when given, runs once the database has taken the rows and before the commit
  // (without the progress table: after the rows went in).
  void Send(std::size_t offset, std::size_t count, int lastRow, bool hold,
            const std::function<void()>& beforeCommit = nullptr);
  // Records progress up to lastRow without sending rows (rows rejected after the last commit).
  void Advance(int lastRow);

  // Lost connections re-opened so far, and whether the last failure left a batch's fate unknown (the
  // connection could not be re-opened to read the progress table).
  int Reconnects() const { return reconnects_; }
  bool CommitUnknown() const { return commitUnknown_; }
  // The log lines about conflicts and reconnections since the last call. Send runs on the sending thread;
  // the lines are logged by the import's own thread.
  std::vector<std::string> TakeLog();

 private:
  // Opens the connection again (a few times, waiting between, when a retry is left). False when it stays
  // closed.
  bool Reopen();
  void Log(const std::string& line);

  data::TUniConnection& db_;
  data::TUniQuery& insert_;
  TProgressLedger* ledger_;
  int retriesLeft_;
  std::mutex logMutex_;
  std::vector<std::string> log_;  // guarded by logMutex_
  TJobProgress progress_;
  TJobProgress committed_;
  std::vector<std::string> startStatements_;
  int reconnects_ = 0;
  bool commitUnknown_ = false;
};

}  // namespace xlimport
