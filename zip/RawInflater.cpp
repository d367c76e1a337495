#include "RawInflater.h"

#include <isa-l/igzip_lib.h>

#include <stdexcept>

namespace tabulix {

struct TRawInflater::TState {
  inflate_state Isal;
};

TRawInflater::TRawInflater() : state_(std::make_unique<TState>()) {
  Reset();
}

TRawInflater::~TRawInflater() = default;

void TRawInflater::Reset() {
  isal_inflate_init(&state_->Isal);
  // Raw deflate, with the CRC-32 of the output summed as it is written (no header or trailer is read).
  state_->Isal.crc_flag = ISAL_GZIP_NO_HDR;
  state_->Isal.next_in = nullptr;
  state_->Isal.avail_in = 0;
}

void TRawInflater::SetInput(const unsigned char* data, size_t size) {
  if (size > UINT32_MAX) throw std::length_error("Inflater input chunk too large");
  state_->Isal.next_in = const_cast<unsigned char*>(data);
  state_->Isal.avail_in = static_cast<uint32_t>(size);
}

size_t TRawInflater::InputLeft() const {
  return state_->Isal.avail_in;
}

uint32_t TRawInflater::Crc32() const {
  return state_->Isal.crc;
}

TRawInflater::TResult TRawInflater::Inflate(unsigned char* out, size_t count, size_t& produced) {
  inflate_state& s = state_->Isal;
  produced = 0;
  if (s.block_state == ISAL_BLOCK_FINISH) return TResult::Ended;
  const uint32_t asked = static_cast<uint32_t>(count > UINT32_MAX ? UINT32_MAX : count);
  const uint32_t inputBefore = s.avail_in;
  s.next_out = out;
  s.avail_out = asked;
  if (isal_inflate(&s) != ISAL_DECOMP_OK) return TResult::Corrupt;
  produced = asked - s.avail_out;
  if (s.block_state == ISAL_BLOCK_FINISH) return TResult::Ended;
  return produced > 0 || s.avail_in != inputBefore ? TResult::Progress : TResult::Stalled;
}

}  // namespace tabulix
