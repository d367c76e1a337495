// The import's job: its identity, its default file names, where a resumed run starts and what a run leaves
// for the next one (the progress table's row, the local resume pointer).
#include <algorithm>
#include <filesystem>

#include "Exceptions.h"
#include "BatchCommit.h"
#include "Importer.h"
#include "ProgressLedger.h"
#include "RejectFile.h"

namespace xlimport {

std::optional<TImportJob> TImporter::CurrentJob() const {
  if (selectedSheet_ < 0 || static_cast<size_t>(selectedSheet_) >= sheetNames_.size() || tableName_.empty())
    return std::nullopt;
  // The database as connected: a SQLite file by its absolute path.
  std::string database = db_->Database;
  if (db_->ProviderName == "SQLite" && !database.empty()) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(database, ignored);
    if (!ignored) database = absolute.lexically_normal().string();
  }
  const std::string target =
      db_->ProviderName + "|" + db_->Server + ":" + std::to_string(db_->Port) + "|" + database;
  return DescribeImportJob(xls_->FileName(), sheetNames_[static_cast<size_t>(selectedSheet_)], tableName_,
                           StartRow, EndRow, target);
}

std::string TImporter::JobFileName(const char* suffix) const {
  // Named after the whole job, so that imports of other ranges, sheets or workbooks into the same table
  // never share the file.
  const std::optional<TImportJob> job = CurrentJob();
  const std::string stem = job ? job->FileStem() : TableFileStem(tableName_);
  return (std::filesystem::path(OutputFolder) / (stem + suffix)).string();
}

std::string TImporter::RejectFilePath() const {
  if (!RejectFileName.empty()) return RejectFileName;
  return JobFileName(".rejects.csv");
}

std::string TImporter::ResumeStatePath() const {
  return JobFileName(".resume.json");
}

std::optional<TResumeState> TImporter::CurrentImportSource() const {
  if (selectedSheet_ < 0 || static_cast<size_t>(selectedSheet_) >= sheetNames_.size() || tableName_.empty())
    return std::nullopt;
  return DescribeImportSource(xls_->FileName(), sheetNames_[static_cast<size_t>(selectedSheet_)], tableName_);
}

bool TImporter::ResumeAvailable() const {
  const auto current = CurrentImportSource();
  if (!current) return false;
  const auto saved = LoadResumeState(ResumeStatePath());
  return saved && saved->LastRow > 0 && ResumeMismatch(*saved, *current).empty();
}

std::unique_ptr<TProgressLedger> TImporter::OpenProgressLedger() {
  const std::optional<TImportJob> job = CurrentJob();
  if (!job || ProgressTable.empty()) return nullptr;
  if (!db_->SupportsTransactions()) {
    Log(logtext::kNoTransactions);
    return nullptr;
  }
  try {
    auto ledger = std::make_unique<TProgressLedger>(*db_, ProgressTable, *job);
    ledger->Ensure();
    return ledger;
  } catch (const std::exception& e) {
    Log(logtext::kProgressTableUnavailable + tabulix::QuoteFileText(e.what()));
    return nullptr;
  }
}

bool TImporter::FindFirstRow(TProgressLedger* ledger, const std::string& statePath,
                             const std::optional<TResumeState>& source, TJobProgress& start) {
  // The resume state names the job it belongs to; an import continues only that.
  firstRow_ = StartRow;
  if (!Resume) return true;
  std::optional<TJobProgress> recorded;
  if (ledger) {
    try {
      recorded = ledger->Read();
    } catch (const std::exception& e) {
      Log(logtext::kResumeRefused + tabulix::QuoteFileText(e.what()));
      return false;
    }
  }
  if (recorded) {
    start = *recorded;
    firstRow_ = std::max(StartRow, recorded->LastRow + 1);
    // The job's own reject file holds exactly the rejects the progress counts; a file the user names may be
    // shared with other imports and is left as it is.
    if (RejectFileName.empty()) {
      try {
        if (const std::uint64_t cut = KeepRejectRecords(RejectFilePath(), recorded->Rejected); cut > 0)
          Log(RejectRecordsCutText(cut));
      } catch (const std::exception& e) {
        Log(logtext::kResumeRefused + tabulix::QuoteFileText(e.what()));
        return false;
      }
    }
  } else {
    const auto saved = LoadResumeState(statePath);
    if (!saved || saved->LastRow <= 0) {
      Log(logtext::kNoResumeState + tabulix::QuoteFileText(statePath));
      return false;
    }
    if (!source) {
      Log(logtext::kResumeRefused + ("工作簿无法读取：" + xls_->FileName()));
      return false;
    }
    if (const std::string mismatch = ResumeMismatch(*saved, *source); !mismatch.empty()) {
      Log(logtext::kResumeRefused + mismatch);
      return false;
    }
    firstRow_ = std::max(StartRow, saved->LastRow + 1);
    start.LastRow = firstRow_ - 1;
  }
  if (EndRow > 0 && firstRow_ > EndRow) {
    Log(logtext::kNoData);
    return false;
  }
  Log(ResumingText(firstRow_));
  return true;
}

void TImporter::SettleJobState(TProgressLedger* ledger, const TBatchCommitter& committer,
                               const std::string& statePath, const std::optional<TResumeState>& source,
                               bool stateWarned) {
  const bool stopped = outcome_ == TImportOutcome::Failed || outcome_ == TImportOutcome::Cancelled;
  if (ledger && stopped && RejectFileName.empty() && !committer.CommitUnknown()) {
    // Records written for rows of a piece that did not commit: the rows are not reached (a resume reads them
    // again), so the file holds only what the database settled. After a lost reply the database alone knows;
    // the resume cuts then.
    try {
      const std::uint64_t cut = KeepRejectRecords(RejectFilePath(), committer.Committed().Rejected);
      const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(cut, counts_.Rejected));
      counts_.Rejected -= rows;
      counts_.NotReached += rows;
    } catch (const std::exception& e) {
      Log(tabulix::QuoteFileText(e.what()));
    }
  }
  if (ledger && source && counts_.Read > 0 && stopped) {
    // The local file points at the progress table: the summary and the window offer --resume whenever the
    // job can go on after rows were read, also when this run committed nothing but rows of a split batch. The
    // row it names is what is known committed; --resume reads the progress table itself.
    TResumeState state = *source;
    state.LastRow = std::max(committer.Committed().LastRow, 1);
    try {
      SaveResumeState(statePath, state);
    } catch (const std::exception& e) {
      if (!stateWarned) Log(logtext::kResumeStateNotSaved + tabulix::QuoteFileText(e.what()));
    }
  }
  if (outcome_ == TImportOutcome::Committed || outcome_ == TImportOutcome::WithRejects) {
    // A finished job leaves nothing to continue: its own state, nobody else's.
    RemoveResumeState(statePath);
    if (ledger) {
      try {
        ledger->Remove();
      } catch (const std::exception& e) {
        Log(logtext::kResumeStateNotSaved + tabulix::QuoteFileText(e.what()));
      }
    }
  }
}

}  // namespace xlimport
