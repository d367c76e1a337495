#include "RecordReader.h"

#include <algorithm>
#include <cstring>

#include "BiffEncryption.h"
#include "Exceptions.h"
#include "Ole2File.h"

namespace tabulix {

namespace {

bool IsContinuationId(uint16_t id) {
  switch (id) {
    case 0x003C:  // Continue
    case 0x043C:  // ContinueBigName
    case 0x0812:  // ContinueFrt
    case 0x0875:  // ContinueFrt11
    case 0x087F:  // ContinueFrt12
    case 0x089F:  // CrtMlFrtContinue
      return true;
    default:
      return false;
  }
}

[[noreturn]] void ErrorReadingRecord() {
  throw XlsError(xlserr::kErrorReadingRecord);
}

}  // namespace

TBiffRecordReader::TBiffRecordReader(TOle2File& stream) : stream_(stream) {
  Reserve(64 * 1024 + 8);
  data_ = Bytes();
  pieces_.reserve(16);
}

TBiffRecordReader::~TBiffRecordReader() = default;

void TBiffRecordReader::StartDecryption(std::unique_ptr<TEncryptionEngine> engine) {
  decryption_ = std::move(engine);
}

void TBiffRecordReader::DecryptBody(uint16_t id, unsigned char* body, size_t length, int64_t streamOffset) {
  switch (id) {
    case biffid::kBof:
    case biffid::kInterfaceHdr:
    case 0x0138:  // RRDHead
    case 0x0194:  // UsrExcl
    case 0x0195:  // FileLock
    case 0x0196:  // RRDInfo
      return;
    case biffid::kBoundSheet: {
      // The sheet's stream position stays readable so that a reader can find the sheet without the key.
      const size_t clear = std::min<size_t>(length, 4);
      decryption_->Decrypt(body + clear, length - clear, streamOffset + static_cast<int64_t>(clear), length);
      return;
    }
    default:
      decryption_->Decrypt(body, length, streamOffset, length);
  }
}

void TBiffRecordReader::Reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  // Past the first buffer only records with continuations (string tables, mostly) need more: whole huge
  // pages then, since growing a 4 KiB page at a time faults on every page of every step.
  constexpr size_t kHugePage = 2 * 1024 * 1024;
  size_t capacity = std::max(bytes, capacity_ * 2);
  if (capacity_ != 0) capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
  TLargeBlock grown(capacity);
  if (totalLength_) std::memcpy(grown.Data(), buffer_.Data(), totalLength_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

bool TBiffRecordReader::EndOfStream() const {
  return stream_.EndReached(3);
}

void TBiffRecordReader::ReadFirstHeader() {
  if (EndOfStream()) {
    nextId_ = biffid::kEof;
    nextLength_ = 0;
    return;
  }
  unsigned char header[4];
  stream_.Read(header, 4);
  nextId_ = biff::Get16(header);
  nextLength_ = biff::Get16(header + 2);
}

// The data and the header after it are read in one call when both are there.
void TBiffRecordReader::ReadBodyAndNextHeader(uint16_t id, size_t at, size_t length) {
  Reserve(at + length + 4);
  data_ = Bytes();
  unsigned char* p = Bytes() + at;
  const int64_t bodyOffset = stream_.Position();
  if (!stream_.EndReached(static_cast<int64_t>(length) + 3)) {
    stream_.Read(p, length + 4);
    nextId_ = biff::Get16(p + length);
    nextLength_ = biff::Get16(p + length + 2);
    if (decryption_) DecryptBody(id, p, length, bodyOffset);  // the header after the body is in the clear
    return;
  }
  stream_.Read(p, length);
  if (decryption_) DecryptBody(id, p, length, bodyOffset);
  if (stream_.EndReached(3)) {  // a stream that ends without its EOF still ends every substream
    nextId_ = biffid::kEof;
    nextLength_ = 0;
    return;
  }
  unsigned char header[4];
  stream_.Read(header, 4);
  nextId_ = biff::Get16(header);
  nextLength_ = biff::Get16(header + 2);
}

void TBiffRecordReader::ReadRecord() {
  pieces_.clear();
  totalLength_ = 0;
  const uint16_t id = nextId_;
  const uint16_t length = nextLength_;
  pieces_.push_back({0, length, id});
  // Most records are small and lie, with the header after them, in the block the stream read last: a
  // record in the clear is used there. Decrypted records are changed in place, so they are copied.
  const unsigned char* borrowed = decryption_ ? nullptr : stream_.Borrow(size_t{length} + 4);
  if (borrowed) {
    data_ = borrowed;
    nextId_ = biff::Get16(borrowed + length);
    nextLength_ = biff::Get16(borrowed + length + 2);
    if (!IsContinuationId(nextId_)) {
      totalLength_ = length;
      return;
    }
    // Continuations go next to the record in the buffer; the block is gone after the next read.
    Reserve(size_t{length} + 4);
    std::memcpy(Bytes(), borrowed, length);
    data_ = Bytes();
    totalLength_ = length;
  } else {
    ReadBodyAndNextHeader(id, 0, length);
    totalLength_ = length;
  }
  while (IsContinuationId(nextId_)) {
    const uint16_t cid = nextId_;
    const uint16_t clength = nextLength_;
    const size_t at = totalLength_;
    ReadBodyAndNextHeader(cid, at, clength);
    pieces_.push_back({static_cast<uint32_t>(at), clength, cid});
    totalLength_ += clength;
  }
}

void TBiffRecordReader::ReplaceRecord(uint16_t id, const unsigned char* data, size_t length) {
  if (length > 0xFFFFFFFFu) ErrorReadingRecord();
  totalLength_ = 0;  // nothing of the old record needs keeping
  Reserve(length);
  if (length) std::memcpy(Bytes(), data, length);
  data_ = Bytes();
  pieces_.clear();
  pieces_.push_back({0, static_cast<uint32_t>(length), id});
  totalLength_ = length;
}

TRecordCursor::TRecordCursor(const unsigned char* buffer, const std::vector<TRecordPiece>& pieces,
                             size_t offset)
    : buffer_(buffer), pieces_(&pieces), pos_(offset) {
  if (pieces.empty() || offset > pieces.front().Length) ErrorReadingRecord();
}

bool TRecordCursor::NextPiece() {
  if (piece_ + 1 >= pieces_->size()) return false;
  ++piece_;
  pos_ = 0;
  return true;
}

uint64_t TRecordCursor::Remaining() const {
  // Pieces lie one after the other in the buffer.
  const TRecordPiece& last = pieces_->back();
  return uint64_t{last.Offset} + last.Length - ((*pieces_)[piece_].Offset + pos_);
}

void TRecordCursor::ReadRaw(void* out, size_t count) {
  auto* dest = static_cast<unsigned char*>(out);
  while (count > 0) {
    if (AtPieceEnd() && !NextPiece()) ErrorReadingRecord();
    const size_t take = std::min<size_t>(count, (*pieces_)[piece_].Length - pos_);
    if (dest) {
      std::memcpy(dest, Here(), take);
      dest += take;
    }
    pos_ += take;
    count -= take;
  }
}

uint8_t TRecordCursor::ReadByte() {
  uint8_t b;
  ReadRaw(&b, 1);
  return b;
}
uint16_t TRecordCursor::ReadWord() {
  unsigned char b[2];
  ReadRaw(b, 2);
  return biff::Get16(b);
}
uint32_t TRecordCursor::ReadDWord() {
  unsigned char b[4];
  ReadRaw(b, 4);
  return biff::Get32(b);
}

void TRecordCursor::ReadString(int lengthSize, bool keepExtras, TBiffString& out) {
  out.Clear();
  // Most strings lie whole in one piece: read straight from it.
  const size_t available = (*pieces_)[piece_].Length - pos_;
  const size_t fixed = static_cast<size_t>(lengthSize) + 1;
  if (available >= fixed) {
    const unsigned char* p = Here();
    const size_t count = lengthSize == 1 ? p[0] : biff::Get16(p);
    const uint8_t options = p[lengthSize];
    const size_t header = fixed + ((options & 0x08) ? 2 : 0) + ((options & 0x04) ? 4 : 0);
    const size_t bytes = count << (options & 0x01);
    if (count > 0 && header + bytes <= available) {
      const size_t runCount = (options & 0x08) ? biff::Get16(p + fixed) : 0;
      const uint32_t phoneticSize = (options & 0x04) ? biff::Get32(p + header - 4) : 0;
      out.Options = options;
      if (options & 0x01)
        biff::AppendUtf16Le(out.Text, p + header, count);
      else
        biff::AppendLatin1(out.Text, p + header, count);
      pos_ += header + bytes;
      if (keepExtras) ReadExtras(runCount, phoneticSize, out);
      return;
    }
  }
  const size_t count = lengthSize == 1 ? ReadByte() : ReadWord();
  if (count == 0 && piece_ + 1 >= pieces_->size() && (*pieces_)[piece_].Length == 8) return;
  out.Options = ReadByte();
  size_t runCount = 0;
  uint32_t phoneticSize = 0;
  if (out.Options & 0x08) runCount = ReadWord();
  if (out.Options & 0x04) phoneticSize = ReadDWord();

  bool wide = (out.Options & 0x01) != 0;
  size_t left = count;
  while (left > 0) {
    if (AtPieceEnd()) {
      // Characters resume in the next continuation after an option byte giving their width.
      if (!NextPiece() || AtPieceEnd()) ErrorReadingRecord();
      const uint8_t options = *Here();
      ++pos_;
      wide = (options & 0x01) != 0;
      if (wide) out.Options |= 0x01;
      continue;
    }
    const size_t available = (*pieces_)[piece_].Length - pos_;
    if (wide) {
      const size_t chars = std::min(left, available / 2);
      if (chars == 0) ErrorReadingRecord();  // half a character at the end of a record
      biff::AppendUtf16Le(out.Text, Here(), chars);
      pos_ += chars * 2;
      left -= chars;
    } else {
      const size_t chars = std::min(left, available);
      biff::AppendLatin1(out.Text, Here(), chars);
      pos_ += chars;
      left -= chars;
    }
  }
  if (keepExtras) ReadExtras(runCount, phoneticSize, out);
}

void TRecordCursor::ReadExtras(size_t runCount, uint32_t phoneticSize, TBiffString& out) {
  // Declared sizes are checked against the bytes there before anything is allocated for them.
  if (uint64_t{runCount} * 4 + phoneticSize > Remaining()) ErrorReadingRecord();
  if (runCount) {
    out.Runs.resize(runCount);
    for (size_t i = 0; i < runCount; ++i) {
      out.Runs[i].FirstChar = ReadWord();
      out.Runs[i].FontIndex = ReadWord();
    }
  }
  if (phoneticSize) {
    out.Phonetic.resize(phoneticSize);
    ReadRaw(out.Phonetic.data(), phoneticSize);
  }
}

size_t ReadStringInRecord(const unsigned char* data, size_t length, size_t offset, int lengthSize,
                          std::string& text) {
  text.clear();
  if (offset + static_cast<size_t>(lengthSize) > length) throw XlsError(xlserr::kFileInvalid);
  const size_t count = lengthSize == 1 ? data[offset] : biff::Get16(data + offset);
  size_t pos = offset + static_cast<size_t>(lengthSize);
  if (pos >= length) return static_cast<size_t>(lengthSize);
  const uint8_t options = data[pos++];
  size_t runCount = 0;
  uint32_t phoneticSize = 0;
  if ((options & 0x08) && pos + 2 <= length) {
    runCount = biff::Get16(data + pos);
    pos += 2;
  }
  if ((options & 0x04) && pos + 4 <= length) {
    phoneticSize = biff::Get32(data + pos);
    pos += 4;
  }
  const size_t header = pos - offset;
  if (options & 0x01) {
    const size_t chars = std::min(count, (length - pos) / 2);
    biff::AppendUtf16Le(text, data + pos, chars);
  } else {
    const size_t chars = std::min(count, length - pos);
    biff::AppendLatin1(text, data + pos, chars);
  }
  return (count << (options & 0x01)) + header + 4 * runCount + phoneticSize;
}

}  // namespace tabulix
