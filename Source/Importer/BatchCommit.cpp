#include "BatchCommit.h"

#include <chrono>
#include <thread>
#include <utility>

namespace xlimport {

namespace {

constexpr int kConflictRetries = 3;

}  // namespace

TBatchCommitter::TBatchCommitter(data::TUniConnection& db, data::TUniQuery& insert, TProgressLedger* ledger,
                                 int retries)
    : db_(db), insert_(insert), ledger_(ledger), retriesLeft_(retries) {}

void TBatchCommitter::Log(const std::string& line) {
  const std::lock_guard<std::mutex> lock(logMutex_);
  log_.push_back(line);
}

std::vector<std::string> TBatchCommitter::TakeLog() {
  const std::lock_guard<std::mutex> lock(logMutex_);
  return std::exchange(log_, {});
}

bool TBatchCommitter::Reopen() {
  const int attempts = retriesLeft_ > 0 ? 6 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(attempt));
    try {
      db_.Connect();
      return true;
    } catch (const data::EDatabaseError&) {
      // The server may still be starting again; the next attempt waits longer.
    }
  }
  return false;
}

void TBatchCommitter::Send(std::size_t offset, std::size_t count, int lastRow, bool hold,
                           const std::function<void()>& beforeCommit) {
  if (!ledger_) {
    for (int conflicts = 0;; ++conflicts) {
      try {
        insert_.Execute(count, offset);
        progress_.LastRow = lastRow;
        progress_.Committed += count;
        if (beforeCommit) beforeCommit();
        return;
      } catch (const data::EDatabaseError& e) {
        if (e.Kind() != data::TFailureKind::Conflict || conflicts >= kConflictRetries) throw;
        Log("事务冲突，重试该批次（第" + std::to_string(conflicts + 1) + "次）：" + e.what());
      }
    }
  }
  TJobProgress next = progress_;
  next.LastRow = lastRow;
  next.Committed += count;
  commitUnknown_ = false;
  for (int conflicts = 0;;) {
    try {
      for (const std::string& statement : startStatements_) db_.ExecSQL(statement);
      insert_.Execute(count, offset);
      if (hold) {
        db_.ExecSQL(ledger_->UpdateStatement(next));
      } else if (beforeCommit) {
        // The statement after the rows makes the database report what it refuses of them (a COPY tells
        // only when it ends) before beforeCommit runs.
        db_.ExecSQL(ledger_->UpdateStatement(next));
        beforeCommit();
        // What beforeCommit rejected counts in the record it commits with.
        next.Rejected = progress_.Rejected;
        db_.Commit(ledger_->UpdateStatement(next));
      } else {
        db_.Commit(ledger_->UpdateStatement(next));
      }
      progress_ = next;
      if (!hold) committed_ = next;
      // Held: the start goes with the held batches; run again after a rollback, it is armed again.
      startStatements_.clear();
      return;
    } catch (const data::EDatabaseError& e) {
      if (hold) throw;
      if (e.Kind() == data::TFailureKind::Conflict && conflicts < kConflictRetries) {
        ++conflicts;
        Log("事务冲突，重试该批次（第" + std::to_string(conflicts) + "次）：" + e.what());
        continue;
      }
      if (e.Kind() != data::TFailureKind::ConnectionLost) throw;
      // Whether the commit took effect is in the progress table, on a new connection.
      if (!Reopen()) {
        commitUnknown_ = true;
        throw;
      }
      std::optional<TJobProgress> saved;
      try {
        saved = ledger_->Read();
      } catch (const data::EDatabaseError&) {
        commitUnknown_ = true;
        throw e;
      }
      // Exactly what this commit would have written: nothing else can have written it.
      const bool committed = saved && saved->LastRow == next.LastRow && saved->Committed == next.Committed;
      if (committed) progress_ = committed_ = *saved;
      Log(std::string("连接中断，按进度表确认该批次") + (committed ? "已提交" : "未提交") + "（工作表第" +
          std::to_string(lastRow) + "行）");
      if (retriesLeft_ <= 0) throw;
      --retriesLeft_;
      ++reconnects_;
      Log("已重新连接数据库（第" + std::to_string(reconnects_) + "次），导入继续");
      if (committed) return;
    }
  }
}

void TBatchCommitter::Advance(int lastRow) {
  if (lastRow <= progress_.LastRow) return;
  TJobProgress next = progress_;
  next.LastRow = lastRow;
  if (ledger_) {
    for (const std::string& statement : startStatements_) db_.ExecSQL(statement);
    db_.Commit(ledger_->UpdateStatement(next));
    startStatements_.clear();
  }
  progress_ = committed_ = next;
}

}  // namespace xlimport
