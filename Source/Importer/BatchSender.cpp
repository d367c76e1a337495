#include "BatchSender.h"

#include <utility>

namespace xlimport {

TBatchSender::~TBatchSender() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TBatchSender::Start(TBatch batch) {
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    batch_ = std::move(batch);
    queued_ = true;
    finished_.store(false, std::memory_order_relaxed);
  }
  running_ = true;
  wake_.notify_one();
}

std::vector<TRefusedElement> TBatchSender::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return finished_.load(std::memory_order_relaxed); });
  running_ = false;
  std::vector<TRefusedElement> refused = std::move(refused_);
  const std::exception_ptr failure = std::exchange(failure_, nullptr);
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return refused;
}

void TBatchSender::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A batch queued before the end still runs, as the owner expects of every started batch.
    wake_.wait(lock, [this] { return queued_ || quit_; });
    if (!queued_) return;
    TBatch batch = std::move(batch_);
    queued_ = false;
    lock.unlock();
    std::vector<TRefusedElement> refused;
    std::exception_ptr failure;
    try {
      refused = batch();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    refused_ = std::move(refused);
    failure_ = failure;
    finished_.store(true, std::memory_order_release);
    done_.notify_one();
  }
}

}  // namespace xlimport
