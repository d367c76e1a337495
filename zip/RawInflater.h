// Raw deflate decompression (no zlib or gzip header), fed compressed bytes in pieces and drained into any
// output buffer, which may be reused between calls: the inflater keeps the history that back-references need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tabulix {

class TRawInflater {
 public:
  enum class TResult {
    Progress,  // some output was produced or some input consumed; call again
    Ended,     // the deflate stream is complete; no more output will come
    Stalled,   // no progress is possible without more input
    Corrupt,   // the data is not a valid deflate stream
  };

  TRawInflater();
  ~TRawInflater();
  TRawInflater(const TRawInflater&) = delete;
  TRawInflater& operator=(const TRawInflater&) = delete;

  // Forgets the stream inflated so far and any input not yet consumed.
  void Reset();
  // The next compressed bytes; they must stay valid until InputLeft() is 0.
  void SetInput(const unsigned char* data, size_t size);
  size_t InputLeft() const;
  // CRC-32 of all the output since the start (or Reset), summed while inflating.
  uint32_t Crc32() const;
  // Inflates into out[0 .. count), count below 4 GiB; produced says how many bytes were written.
  TResult Inflate(unsigned char* out, size_t count, size_t& produced);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace tabulix
