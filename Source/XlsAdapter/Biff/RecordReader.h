// The BIFF record stream: records read one at a time, each with the continuation records that follow it,
// into one buffer reused for every record; and a cursor that reads fields and BIFF8 strings across a record's
// continuations without ever reading past the bytes that are there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LargeBlock.h"
#include "SST.h"
#include "Utf16.h"

namespace tabulix {

class TEncryptionEngine;
class TOle2File;

namespace biffid {
inline constexpr uint16_t kEof = 0x000A;
inline constexpr uint16_t kBof = 0x0809;
inline constexpr uint16_t kContinue = 0x003C;
inline constexpr uint16_t kBoundSheet = 0x0085;
inline constexpr uint16_t kInterfaceHdr = 0x00E1;
}  // namespace biffid

// One record or continuation inside the reader's buffer.
struct TRecordPiece {
  uint32_t Offset = 0;
  uint32_t Length = 0;
  uint16_t Id = 0;
};

class TBiffRecordReader {
 public:
  // The stream must be selected and positioned at the first record; it must outlive the reader.
  explicit TBiffRecordReader(TOle2File& stream);
  ~TBiffRecordReader();

  void ReadFirstHeader();
  // Fewer than 4 bytes remain: no further record header can follow.
  bool EndOfStream() const;
  uint16_t NextId() const { return nextId_; }
  uint16_t NextLength() const { return nextLength_; }

  // Reads the record whose header was read last, then the next header (an EOF header is made up when the
  // stream ends) and every continuation record that follows, chained to this record. Error 13 when the
  // stream ends inside the data.
  void ReadRecord();

  uint16_t Id() const { return pieces_.front().Id; }
  // The record's own data (continuations excluded). Valid until the next ReadRecord or ReplaceRecord.
  const unsigned char* Data() const { return data_; }
  size_t Length() const { return pieces_.front().Length; }
  // The record and its continuations, in order and next to each other in the buffer; piece 0 is the record.
  const std::vector<TRecordPiece>& Pieces() const { return pieces_; }
  const unsigned char* Buffer() const { return data_; }
  // Bytes of the record and all its continuations.
  size_t TotalLength() const { return totalLength_; }

  // Makes the record just read one record of the given identifier and data, without continuations (loaders
  // of older versions put a record rebuilt into its BIFF8 layout here). The data must not point into the
  // reader's buffer.
  void ReplaceRecord(uint16_t id, const unsigned char* data, size_t length);
  // From the next record on, every record body (continuations too) is decrypted as it is read, except those
  // stored in the clear: the bodies of BOF, INTERFACEHDR and the shared-workbook records (USREXCL, FILELOCK,
  // RRDINFO, RRDHEAD), and the sheet position at the start of BOUNDSHEET.
  void StartDecryption(std::unique_ptr<TEncryptionEngine> engine);
  bool Decrypting() const { return decryption_ != nullptr; }

 private:
  void ReadBodyAndNextHeader(uint16_t id, size_t at, size_t length);
  void DecryptBody(uint16_t id, unsigned char* body, size_t length, int64_t streamOffset);
  void Reserve(size_t bytes);

  TOle2File& stream_;
  uint16_t nextId_ = 0;
  uint16_t nextLength_ = 0;
  // A string table with its continuations is one record of megabytes: big buffers get huge pages.
  TLargeBlock buffer_;
  unsigned char* Bytes() const { return static_cast<unsigned char*>(buffer_.Data()); }
  size_t capacity_ = 0;
  // Where the current record lies: in the buffer, or (a record in the clear without continuations) still
  // in the stream's block, read without a copy.
  const unsigned char* data_ = nullptr;
  size_t totalLength_ = 0;
  std::vector<TRecordPiece> pieces_;
  std::unique_ptr<TEncryptionEngine> decryption_;  // none for a stream in the clear
};

// A BIFF8 string as read: text (UTF-8), option flags, formatting runs and phonetic block.
struct TBiffString {
  std::string Text;
  uint8_t Options = 0;
  std::vector<TStoredRun> Runs;
  std::vector<unsigned char> Phonetic;
  void Clear() {
    Text.clear();
    Options = 0;
    Runs.clear();
    Phonetic.clear();
  }
};

// A read position inside a record and its continuations. Plain reads move into the next continuation at
// offset 0; characters of a string resume after a fresh option byte. Reading past the last byte fails with
// error 14.
class TRecordCursor {
 public:
  TRecordCursor(const unsigned char* buffer, const std::vector<TRecordPiece>& pieces, size_t offset = 0);

  void ReadRaw(void* out, size_t count);
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  // Bytes left in this piece and all later ones.
  uint64_t Remaining() const;
  bool AtEnd() const { return Remaining() == 0; }

  // Reads a string with a character count of lengthSize bytes (1 or 2). Without keepExtras the formatting
  // runs and phonetic block are left unread.
  void ReadString(int lengthSize, bool keepExtras, TBiffString& out);

 private:
  // The formatting runs and phonetic block after a string's characters.
  void ReadExtras(size_t runCount, uint32_t phoneticSize, TBiffString& out);
  bool AtPieceEnd() const { return pos_ >= (*pieces_)[piece_].Length; }
  bool NextPiece();
  const unsigned char* Here() const { return buffer_ + (*pieces_)[piece_].Offset + pos_; }

  const unsigned char* buffer_;
  const std::vector<TRecordPiece>* pieces_;
  size_t piece_ = 0;
  size_t pos_ = 0;
};

// Reads a string whose bytes all lie in one record (sheet names, format texts). Returns the bytes it
// occupies; characters cut off by the end of the data are left out.
size_t ReadStringInRecord(const unsigned char* data, size_t length, size_t offset, int lengthSize,
                          std::string& text);

}  // namespace tabulix
