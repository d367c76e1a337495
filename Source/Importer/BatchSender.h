// The thread that sends an import's batches to the database, one at a time, for the whole import.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BatchIsolation.h"

namespace xlimport {

// Runs one batch at a time on a thread of its own, started with the first batch and kept until the sender is
// destroyed, so that a batch costs a wake-up rather than a thread. Start, Finished and Wait are for one
// thread, the one that owns the sender. A batch still running when the sender is destroyed is waited for.
class TBatchSender {
 public:
  // Sends a batch and gives its refused elements; a failure is kept and thrown by Wait.
  using TBatch = std::function<std::vector<TRefusedElement>()>;

  TBatchSender() = default;
  ~TBatchSender();
  TBatchSender(const TBatchSender&) = delete;
  TBatchSender& operator=(const TBatchSender&) = delete;

  // Starts a batch. The one before must have been waited for.
  void Start(TBatch batch);
  // A batch was started and not waited for yet.
  bool Running() const { return running_; }
  // The running batch has ended (without waiting): Wait then returns at once.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits for the running batch and gives its result, or throws its failure.
  std::vector<TRefusedElement> Wait();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;  // a batch to run, or the end
  std::condition_variable done_;  // the batch has ended
  TBatch batch_;                  // guarded by mutex_, as the fields below up to quit_
  bool queued_ = false;
  bool quit_ = false;
  std::vector<TRefusedElement> refused_;
  std::exception_ptr failure_;
  std::atomic<bool> finished_{false};
  bool running_ = false;  // the owner's view
  std::thread thread_;
};

}  // namespace xlimport
