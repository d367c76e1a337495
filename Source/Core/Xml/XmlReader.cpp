#include "XmlReader.h"
#include "Utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Exceptions.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

// Attribute names are a few characters long: compared in place, they cost less than a call to memcmp, which
// showed in profiles of large sheets (three lookups per cell).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Room in front of the decoded characters for pushing back a character after a refill.
constexpr size_t kFront = 8;
// Decoding 33,536 bytes yields at most three UTF-8 bytes per input byte (a malformed byte becomes U+FFFD).
constexpr size_t kCharCapacity = kFront + 3 * TXmlReader::kInputBlock + 16;
// Reading ahead: pieces of about this many characters, at most kPiecesAhead of them waiting for the reader.
// Smaller pieces (64K) measured slower: more hand-overs between the threads, each a wake-up.
// A piece that would pass on more than half this much to the next is handed on whole.
constexpr size_t kPieceTarget = size_t{1} << 18;
constexpr size_t kPiecesAhead = 3;
// The scanner looks at this many sixteenths of each piece: fewer while the reader waits for pieces, more
// while the thread waits for the reader, so that neither thread waits for the other long.
constexpr int kShareSteps = 16;
constexpr size_t kPieceCapacity = kPieceTarget + kPieceTarget / 2 + kCharCapacity;

[[noreturn]] void InvalidXml() {
  throw std::runtime_error("Invalid XML file.");
}
[[noreturn]] void EndOfXml() {
  throw std::runtime_error("Reached the end of the xml file.");
}
[[noreturn]] void NamespaceNotFound() {
  throw std::runtime_error("Namespace not found.");
}
[[noreturn]] void TextTooLong(size_t maxBytes) {
  throw EXmlTextTooLong("An element's text is longer than " + std::to_string(maxBytes) + " bytes.");
}

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct TCharTables {
  bool nameEnd[256] = {};
  bool valueSpecial[256] = {};
  bool textSpecial[256] = {};
  constexpr TCharTables() {
    for (char c : {'\t', '\n', '\r', ' ', '/', '=', '>'}) nameEnd[static_cast<unsigned char>(c)] = true;
    for (char c : {'&', '_', '"', '\''}) valueSpecial[static_cast<unsigned char>(c)] = true;
    for (char c : {'&', '_', '<', '\r'}) textSpecial[static_cast<unsigned char>(c)] = true;
  }
};
constexpr TCharTables kTables;

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t PutUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
int Utf8Length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The length of the well-formed character that begins at in[i] (of n bytes), which decoding keeps as it
// is; 0 when the bytes there are malformed.
int WellFormedLength(const unsigned char* in, size_t i, size_t n) {
  const unsigned char c = in[i];
  const int len = Utf8Length(c);
  if (len <= 1 || i + static_cast<size_t>(len) > n) return len == 1 ? 1 : 0;
  uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((in[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (in[i + k] & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

// How many of the n bytes at in are well-formed UTF-8 before the first malformed character: the part that
// decoding leaves as it is.
size_t WellFormedPrefix(const unsigned char* in, size_t n) {
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // ASCII sixteen bytes at a time.
    while (n - i >= 16) {
      const unsigned high =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
      if (high != 0) {
        i += static_cast<size_t>(std::countr_zero(high));
        break;
      }
      i += 16;
    }
    if (i == n) break;
#endif
    const int len = WellFormedLength(in, i, n);
    if (len == 0) break;
    i += static_cast<size_t>(len);
  }
  return i;
}

}  // namespace

// Collects decoded text. References and _xHHHH_ escapes name UTF-16 code units; a high surrogate followed at
// once by a low one becomes one character, a lone surrogate becomes U+FFFD.
class TXmlReader::TTextSink {
 public:
  explicit TTextSink(std::string& out) : out_(out) {}
  ~TTextSink() = default;
  void Append(const char* p, size_t n) {
    if (pendingHigh_ != 0) Flush();
    out_.append(p, n);
  }
  void Char(char c) {
    if (pendingHigh_ != 0) Flush();
    out_.push_back(c);
  }
  void CodeUnit(uint32_t u) {
    if (u >= 0xDC00 && u <= 0xDFFF && pendingHigh_ != 0) {
      AppendUtf8(out_, 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (u - 0xDC00));
      pendingHigh_ = 0;
      return;
    }
    if (pendingHigh_ != 0) Flush();
    if (u >= 0xD800 && u <= 0xDBFF) {
      pendingHigh_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out_, 0xFFFD);
    } else {
      AppendUtf8(out_, u);
    }
  }
  void CodePoint(uint32_t cp) {
    if (cp <= 0xFFFF) return CodeUnit(cp);
    if (pendingHigh_ != 0) Flush();
    AppendUtf8(out_, cp <= 0x10FFFF ? cp : 0xFFFD);
  }
  void Finish() {
    if (pendingHigh_ != 0) Flush();
  }

 private:
  void Flush() {
    AppendUtf8(out_, 0xFFFD);
    pendingHigh_ = 0;
  }
  std::string& out_;
  uint32_t pendingHigh_ = 0;
};

TXmlReader::TXmlReader(TStream& input)
    : input_(input),
      raw_(new unsigned char[kInputBlock]),
      ownChars_(new char[kCharCapacity]),
      chars_(ownChars_.get()),
      pos_(kFront),
      end_(kFront) {
  decls_.resize(8);
  decls_[0] = {1, "xml", "xml"};
  decls_[1] = {1, "", ""};
  declCount_ = 2;

  // Encoding detection from the first bytes.
  unsigned char head[3];
  size_t got = 0;
  while (got < 3) {
    const size_t n = input_.Read(head + got, 3 - got);
    if (n == 0) break;
    got += n;
  }
  if (got == 0) {
    inputEnded_ = true;
    return;
  }
  if (got < 3) InvalidXml();
  size_t dataFrom = 0;
  if (head[0] == 0xEF) {
    dataFrom = 3;
  } else if (head[0] == 0xFE) {
    encoding_ = TEncoding::Utf16BE;
    dataFrom = 2;
  } else if (head[0] == 0xFF) {
    encoding_ = TEncoding::Utf16LE;
    dataFrom = 2;
  } else if (head[0] == 0x00) {
    encoding_ = TEncoding::Utf16BE;
  } else if (head[1] == 0x00) {
    encoding_ = TEncoding::Utf16LE;
  }
  rawPending_ = 3 - dataFrom;
  std::memcpy(raw_.get(), head + dataFrom, rawPending_);
}

TXmlReader::~TXmlReader() {
  StopReadAhead();
}

// Decodes UTF-8, copying valid text and replacing each malformed sequence with U+FFFD.
size_t TXmlReader::DecodeUtf8(const unsigned char* in, size_t n, char* out) {
  size_t i = 0, o = 0;
  while (i < n) {
    // Copy runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      if (word & 0x8080808080808080ull) break;
      std::memcpy(out + o, &word, 8);
      i += 8;
      o += 8;
    }
    if (i >= n) break;
    if (const int len = WellFormedLength(in, i, n)) {
      std::memcpy(out + o, in + i, static_cast<size_t>(len));
      o += static_cast<size_t>(len);
      i += static_cast<size_t>(len);
      continue;
    }
    // One U+FFFD for the lead byte and the continuation bytes of its character that follow it.
    const int len = Utf8Length(in[i]);
    int k = 1;
    while (k < len && i + static_cast<size_t>(k) < n && (in[i + static_cast<size_t>(k)] & 0xC0) == 0x80) ++k;
    o += PutUtf8(out + o, 0xFFFD);
    i += static_cast<size_t>(k);
  }
  return o;
}

size_t TXmlReader::DecodeUtf16(const unsigned char* in, size_t n, char* out, bool bigEndian) {
  size_t o = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t u = bigEndian ? (in[i] << 8 | in[i + 1]) : (in[i] | in[i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      const uint32_t low = bigEndian ? (in[i + 2] << 8 | in[i + 3]) : (in[i + 2] | in[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        o += PutUtf8(out + o, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    o += PutUtf8(out + o, u);
  }
  return o;
}

bool TXmlReader::Refill() {
  while (pos_ == end_) {
    if (scanner_) {
      if (!NextPiece()) return false;
      continue;
    }
    const size_t produced = ReadAndDecode(chars_ + kFront);
    if (produced == 0 && inputEnded_ && rawPending_ == 0) return false;
    pos_ = kFront;
    end_ = kFront + produced;
  }
  return true;
}

size_t TXmlReader::ReadAndDecode(char* out) {
  if (inputEnded_ && rawPending_ == 0) return 0;
  // UTF-8 is read straight into out and checked there: nearly always all of it is well-formed and stays as
  // it is, so the bytes are not copied once more to be decoded.
  const bool inPlace = encoding_ == TEncoding::Utf8;
  unsigned char* const raw = inPlace ? reinterpret_cast<unsigned char*>(out) : raw_.get();
  size_t avail = rawPending_;
  if (inPlace) std::memcpy(raw, raw_.get(), avail);
  if (!inputEnded_) {
    // Streams may return short reads before their end: only a read of 0 ends the input.
    while (avail < kInputBlock) {
      const size_t got = input_.Read(raw + avail, kInputBlock - avail);
      if (got == 0) {
        inputEnded_ = true;
        break;
      }
      avail += got;
    }
  }
  // Hold back what may be the start of a character whose remaining bytes follow in the next block.
  size_t decode = avail;
  if (!inputEnded_) {
    if (encoding_ == TEncoding::Utf8) {
      for (size_t back = 1; back <= 3 && back <= avail; ++back) {
        const unsigned char c = raw[avail - back];
        if ((c & 0xC0) == 0x80) continue;
        if (Utf8Length(c) > static_cast<int>(back)) decode = avail - back;
        break;
      }
    } else {
      decode = avail & ~size_t{1};
      if (decode >= 2) {
        const bool be = encoding_ == TEncoding::Utf16BE;
        const uint32_t last =
            be ? (raw[decode - 2] << 8 | raw[decode - 1]) : (raw[decode - 2] | raw[decode - 1] << 8);
        if (last >= 0xD800 && last <= 0xDBFF) decode -= 2;
      }
    }
  }
  size_t produced;
  size_t pendingAt;  // where in raw_ the held-back bytes are
  if (inPlace) {
    // From the first malformed character on, the bytes are decoded from a copy in raw_, as decoding may
    // lengthen them (out has room for that); the held-back bytes wait there for the next block.
    const size_t wellFormed = WellFormedPrefix(raw, decode);
    std::memcpy(raw_.get(), raw + wellFormed, avail - wellFormed);
    produced = wellFormed;
    if (wellFormed != decode) produced += DecodeUtf8(raw_.get(), decode - wellFormed, out + wellFormed);
    pendingAt = decode - wellFormed;
  } else {
    // A trailing odd byte at the end of the input cannot form a character and is dropped.
    produced = DecodeUtf16(raw, decode, out, encoding_ == TEncoding::Utf16BE);
    if (inputEnded_) decode = avail;
    pendingAt = decode;
  }
  std::memmove(raw_.get(), raw_.get() + pendingAt, avail - decode);
  rawPending_ = avail - decode;
  return produced;
}

bool TXmlReader::StartReadAhead(std::unique_ptr<IXmlPieceScanner> scanner) {
  if (scanner_ || !scanner || encoding_ != TEncoding::Utf8 || !input_.ReadableOnAnotherThread() ||
      (inputEnded_ && rawPending_ == 0))
    return false;
  scanner_ = std::move(scanner);
  aheadThread_ = std::thread([this] { ReadAheadWork(); });
  return true;
}

void TXmlReader::StopReadAhead() {
  if (!aheadThread_.joinable()) return;
  {
    std::lock_guard lock(aheadMutex_);
    aheadStopping_ = true;
  }
  aheadChanged_.notify_all();
  aheadThread_.join();
}

// The read-ahead thread: pieces decoded block by block as Refill decodes them, so that the characters and
// the point where a failure of the input surfaces are the same; each piece is cut where the scanner says.
void TXmlReader::ReadAheadWork() {
  std::vector<char> carry;  // the characters after the last piece's cut
  for (;;) {
    TPiece piece;
    int share;
    {
      std::unique_lock lock(aheadMutex_);
      if (readyPieces_.size() >= kPiecesAhead) scanShare_ = std::min(scanShare_ + 1, kShareSteps);
      aheadChanged_.wait(lock, [this] { return aheadStopping_ || readyPieces_.size() < kPiecesAhead; });
      if (aheadStopping_) return;
      share = scanShare_;
      if (!sparePieces_.empty()) {
        piece = std::move(sparePieces_.back());
        sparePieces_.pop_back();
      }
    }
    if (!piece.Chars) piece.Chars.reset(new char[kPieceCapacity]);
    char* const out = piece.Chars.get() + kFront;
    size_t size = carry.size();
    if (size != 0) std::memcpy(out, carry.data(), size);
    bool ended = false;
    std::exception_ptr failure;
    try {
      while (size < kPieceTarget) {
        const size_t produced = ReadAndDecode(out + size);
        size += produced;
        if (inputEnded_ && rawPending_ == 0) {
          ended = true;
          break;
        }
      }
      size_t length = size;
      if (!ended) {
        length = std::min(scanner_->PieceLength(std::string_view(out, size)), size);
        if (size - length > kPieceTarget / 2) length = size;
      }
      carry.assign(out + length, out + size);
      piece.Size = length;
      scanner_->Scan(std::string_view(out, length * static_cast<size_t>(share) / kShareSteps), piece.Notes);
    } catch (...) {
      // What was decoded before the failure is read first, then the failure.
      failure = std::current_exception();
      piece.Size = size;
      piece.Notes.reset();
    }
    {
      std::lock_guard lock(aheadMutex_);
      readyPieces_.push_back(std::move(piece));
      if (failure) aheadFailure_ = failure;
      if (ended || failure) aheadFinished_ = true;
    }
    aheadChanged_.notify_all();
    if (ended || failure) return;
  }
}

bool TXmlReader::NextPiece() {
  std::unique_lock lock(aheadMutex_);
  if (readyPieces_.empty() && !aheadFinished_) scanShare_ = std::max(scanShare_ - 1, 0);
  aheadChanged_.wait(lock, [this] { return !readyPieces_.empty() || aheadFinished_; });
  if (readyPieces_.empty()) {
    if (aheadFailure_) std::rethrow_exception(aheadFailure_);
    return false;
  }
  if (piece_.Chars) sparePieces_.push_back(std::move(piece_));
  piece_ = std::move(readyPieces_.front());
  readyPieces_.pop_front();
  lock.unlock();
  aheadChanged_.notify_all();
  chars_ = piece_.Chars.get();
  pos_ = kFront;
  end_ = kFront + piece_.Size;
  ++pieceNumber_;
  return true;
}

bool TXmlReader::AtEnd() {
  return Peek() < 0;
}

int TXmlReader::GetInTag() {
  const int c = Get();
  if (c < 0) EndOfXml();
  return c;
}

int TXmlReader::PeekInTag() {
  const int c = Peek();
  if (c < 0) EndOfXml();
  return c;
}

char32_t TXmlReader::SingleCharName() const {
  const std::string_view local = LocalName();
  if (local.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(local[0]);
  if (local.size() == 1) return c < 0x80 ? c : 0;
  const int len = Utf8Length(c);
  if (len < 2 || static_cast<size_t>(len) != local.size()) return 0;
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(local[k]) & 0x3F);
  return cp;
}

// ---- Namespace scopes -------------------------------------------------------------------------------------

void TXmlReader::DoPendingClose() {
  pendingClose_ = false;
  --level_;
  size_t keep = declCount_;
  while (keep > 2 && decls_[keep - 1].Level > level_) --keep;
  if (keep != declCount_) {
    declCount_ = keep;
    cacheValid_ = false;
  }
}

void TXmlReader::OpenScope() {
  if (pendingClose_) DoPendingClose();
  ++level_;
}

void TXmlReader::CloseScope() {
  if (pendingClose_) DoPendingClose();
  pendingClose_ = true;
}

void TXmlReader::Declare(std::string_view prefix, std::string_view uri) {
  if (declCount_ == decls_.size()) decls_.resize(decls_.size() * 2);
  TNamespaceDecl& d = decls_[declCount_++];
  d.Level = level_;
  d.Prefix.assign(prefix);
  d.Uri.assign(uri);
  // A new declaration may shadow the cached one.
  cacheValid_ = false;
}

const std::string* TXmlReader::Resolve(std::string_view prefix) {
  if (cacheValid_ && cachedPrefix_ == prefix) return cachedUri_;
  for (size_t i = declCount_; i-- > 0;) {
    if (decls_[i].Prefix == prefix) {
      cachedPrefix_.assign(prefix);
      cachedUri_ = &decls_[i].Uri;
      cacheValid_ = true;
      return cachedUri_;
    }
  }
  return nullptr;
}

std::string_view TXmlReader::ElementNamespace() {
  const std::string* uri = Resolve(Prefix());
  if (uri == nullptr) NamespaceNotFound();
  return *uri;
}

std::string_view TXmlReader::NamespaceOfPrefix(std::string_view prefix) {
  if (prefix.empty()) return {};
  const std::string* uri = Resolve(prefix);
  if (uri == nullptr) NamespaceNotFound();
  return *uri;
}

// ---- Tags
// --------------------------------------------------------------------------------------------------

void TXmlReader::ClearTag() {
  inlineCount_ = 0;
  if (!overflow_.empty()) {
    overflow_.clear();
    overflowIndex_.clear();
  }
  isEndTag_ = false;
  isEmptyElement_ = false;
}

void TXmlReader::ReadName(std::string& out) {
  out.clear();
  for (;;) {
    if (pos_ == end_ && !Refill()) EndOfXml();
    const char* start = chars_ + pos_;
    const char* stop = chars_ + end_;
    const char* p = start;
    while (p < stop && !kTables.nameEnd[static_cast<unsigned char>(*p)]) ++p;
    out.append(start, static_cast<size_t>(p - start));
    pos_ += static_cast<size_t>(p - start);
    if (p < stop) return;
    if (out.size() > kMaxAttributeBytes) {
      throw EXmlTagTooLarge("A name in the XML is longer than " + std::to_string(kMaxAttributeBytes) +
                            " bytes: \"" + QuoteFileText(ShortPrefix(out)) + "\".");
    }
  }
}

int TXmlReader::SkipWhitespace() {
  for (;;) {
    const int c = PeekInTag();
    if (!IsSpace(c)) return c;
    ++pos_;
  }
}

void TXmlReader::SkipComment() {
  // After "<!-": the second dash, then everything up to "--", which must close with ">".
  if (GetInTag() != '-') InvalidXml();
  for (;;) {
    if (GetInTag() != '-') continue;
    if (GetInTag() != '-') continue;
    if (GetInTag() != '>') InvalidXml();
    return;
  }
}

void TXmlReader::SkipCData(std::string* keep, size_t maxKeep) {
  // After "<![": "CDATA[" then the content up to "]]>".
  for (const char* p = "CDATA["; *p; ++p) {
    if (GetInTag() != *p) InvalidXml();
  }
  int brackets = 0;
  for (;;) {
    const int c = GetInTag();
    if (c == '>' && brackets >= 2) {
      if (keep) keep->resize(keep->size() - 2);
      return;
    }
    brackets = c == ']' ? brackets + 1 : 0;
    if (keep) {
      // Two more than the limit: the "]]" of the end are kept until the ">" shows they end the section.
      if (keep->size() >= maxKeep && keep->size() - maxKeep >= 2) TextTooLong(maxKeep);
      keep->push_back(static_cast<char>(c));
    }
  }
}

void TXmlReader::SkipProcessingInstruction() {
  bool question = false;
  for (;;) {
    const int c = GetInTag();
    if (c == '>' && question) return;
    question = c == '?';
  }
}

bool TXmlReader::NextTag() {
  ClearTag();
  onTag_ = false;
  for (;;) {
    // Text between tags is passed over unread.
    for (;;) {
      if (pos_ == end_ && !Refill()) return false;
      if (chars_[pos_] == '<') {  // tags usually follow each other directly
        ++pos_;
        break;
      }
      const void* lt = std::memchr(chars_ + pos_, '<', end_ - pos_);
      if (lt != nullptr) {
        pos_ = static_cast<size_t>(static_cast<const char*>(lt) - chars_) + 1;
        break;
      }
      pos_ = end_;
    }
    if (ParseTagAfterLt()) {
      onTag_ = true;
      return true;
    }
  }
}

// Parses what follows a "<". False after a comment, CDATA section or processing instruction.
bool TXmlReader::ParseTagAfterLt() {
  const int c = PeekInTag();
  if (c == '!') {
    ++pos_;
    const int kind = GetInTag();
    if (kind == '-') {
      SkipComment();
    } else if (kind == '[') {
      SkipCData(nullptr);
    } else {
      InvalidXml();
    }
    return false;
  }
  if (c == '?') {
    ++pos_;
    SkipProcessingInstruction();
    return false;
  }
  if (TryParseTagInBuffer()) return true;
  if (c == '/') {
    ++pos_;
    isEndTag_ = true;
    CloseScope();
  } else {
    OpenScope();
  }
  ReadName(qualifiedNameStore_);
  qualifiedName_ = qualifiedNameStore_;
  const size_t colon = qualifiedName_.rfind(':');
  localStart_ = colon == std::string::npos ? 0 : colon + 1;
  const int next = SkipWhitespace();
  if (next == '/') {
    FinishEmptyTag();
  } else if (next == '>') {
    ++pos_;
  } else {
    ParseAttributes();
  }
  return true;
}

// Parses a tag that lies whole in the character buffer, with names and values as views into it. Gives up,
// changing nothing, when the tag runs past the buffer or needs the general path (references or escapes in a
// value, more attributes than the inline slots, namespace declarations).
bool TXmlReader::TryParseTagInBuffer() {
  const char* const base = chars_;
  const char* p = base + pos_;
  const char* const e = base + end_;
  const auto nameEnd = [](char c) { return kTables.nameEnd[static_cast<unsigned char>(c)]; };
  bool isEnd = false;
  if (*p == '/') {
    isEnd = true;
    ++p;
  }
  const char* const nameStart = p;
  while (p < e && !nameEnd(*p)) ++p;
  if (p == e) return false;
  const std::string_view name(nameStart, static_cast<size_t>(p - nameStart));
  int count = 0;
  bool empty = false;
  for (;;) {
    while (p < e && IsSpace(*p)) ++p;
    if (p == e) return false;
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      if (p + 1 == e) return false;
      if (p[1] != '>') InvalidXml();
      p += 2;
      empty = true;
      break;
    }
    if (count == kInlineAttributes) return false;
    const char* const attStart = p;
    while (p < e && !nameEnd(*p)) ++p;
    if (p == e) return false;
    const std::string_view attName(attStart, static_cast<size_t>(p - attStart));
    while (p < e && IsSpace(*p)) ++p;
    if (p == e) return false;
    if (*p != '=') InvalidXml();
    ++p;
    while (p < e && IsSpace(*p)) ++p;
    if (p == e) return false;
    const char quote = *p;
    if (quote != '"' && quote != '\'') InvalidXml();
    const char* const valueStart = ++p;
    while (p < e && *p != quote) {
      if (*p == '&' || *p == '_') return false;
      ++p;
    }
    if (p == e) return false;
    const std::string_view value(valueStart, static_cast<size_t>(p - valueStart));
    ++p;
    const size_t colon = attName.rfind(':');
    if (colon == std::string_view::npos ? attName == "xmlns" : attName.substr(0, colon) == "xmlns")
      return false;
    TAttSlot& slot = inline_[count++];
    slot.Name = attName;
    slot.LocalStart = colon == std::string_view::npos ? 0 : colon + 1;
    slot.Value = value;
  }
  pos_ = static_cast<size_t>(p - base);
  if (isEnd) {
    CloseScope();
  } else {
    OpenScope();
  }
  if (empty) CloseScope();
  qualifiedName_ = name;
  const size_t colon = name.rfind(':');
  localStart_ = colon == std::string_view::npos ? 0 : colon + 1;
  isEndTag_ = isEnd;
  isEmptyElement_ = empty;
  inlineCount_ = count;
  return true;
}

void TXmlReader::FinishEmptyTag() {
  ++pos_;
  if (GetInTag() != '>') InvalidXml();
  isEmptyElement_ = true;
  CloseScope();
}

void TXmlReader::ParseAttributes() {
  // Declarations count as attributes: they cost the same.
  size_t count = 0;
  size_t bytes = 0;
  for (;;) {
    if (++count > kMaxAttributes) {
      throw EXmlTagTooLarge("The element \"" + QuoteFileText(ShortPrefix(qualifiedName_)) +
                            "\" has more than " + std::to_string(kMaxAttributes) + " attributes.");
    }
    ReadName(attrName_);
    if (SkipWhitespace() != '=') InvalidXml();
    ++pos_;
    const int quote = SkipWhitespace();
    if (quote != '"' && quote != '\'') InvalidXml();
    ++pos_;
    bytes += attrName_.size();
    ReadAttributeValue(static_cast<char>(quote), attrValue_,
                       bytes < kMaxAttributeBytes ? kMaxAttributeBytes - bytes : 0);
    bytes += attrValue_.size();

    const size_t colon = attrName_.rfind(':');
    const std::string_view name(attrName_);
    if (colon != std::string::npos && name.substr(0, colon) == "xmlns") {
      Declare(name.substr(colon + 1), attrValue_);
    } else if (colon == std::string::npos && name == "xmlns") {
      Declare(std::string_view(), attrValue_);
    } else {
      StoreAttribute(name, colon == std::string::npos ? 0 : colon + 1, attrValue_);
    }

    const int next = SkipWhitespace();
    if (next == '/') {
      FinishEmptyTag();
      break;
    }
    if (next == '>') {
      ++pos_;
      break;
    }
  }
  if (!overflow_.empty()) RekeyOverflow();
}

void TXmlReader::StoreAttribute(std::string_view name, size_t localStart, std::string& value) {
  const std::string_view local = name.substr(localStart);
  const std::string_view prefix = localStart == 0 ? std::string_view() : name.substr(0, localStart - 1);
  if (inlineCount_ < kInlineAttributes) {
    // Swapping hands the slot the new texts and leaves its old stores as the next scratch buffers.
    TAttSlot& slot = inline_[inlineCount_++];
    slot.NameStore.swap(attrName_);
    slot.ValueStore.swap(value);
    slot.Name = slot.NameStore;
    slot.LocalStart = localStart;
    slot.Value = slot.ValueStore;
    return;
  }
  // Overflow attributes are keyed by local name until the tag is complete; a repeated name replaces.
  std::string key(local);
  const auto it = overflowIndex_.find(key);
  TXmlAtt att{std::string(local), value, std::string(prefix)};
  if (it != overflowIndex_.end()) {
    overflow_[it->second] = std::move(att);
  } else {
    overflowIndex_.emplace(std::move(key), overflow_.size());
    overflow_.push_back(std::move(att));
  }
}

void TXmlReader::RekeyOverflow() {
  // Done once the tag is complete, so that declarations written after an attribute apply to it.
  overflowIndex_.clear();
  for (size_t i = 0; i < overflow_.size(); ++i) {
    const TXmlAtt& att = overflow_[i];
    std::string key(NamespaceOfPrefix(att.Prefix));
    key += ':';
    key += att.LocalName;
    overflowIndex_[std::move(key)] = i;
  }
}

std::string_view TXmlReader::GetAttribute(std::string_view localName) {
  for (int i = 0; i < inlineCount_; ++i) {
    if (SameName(inline_[i].Local(), localName)) return inline_[i].Value;
  }
  if (overflow_.empty()) return {};
  std::string key = ":";
  key += localName;
  const auto it = overflowIndex_.find(key);
  return it == overflowIndex_.end() ? std::string_view() : std::string_view(overflow_[it->second].Value);
}

std::string_view TXmlReader::GetAttribute(std::string_view localName, std::string_view namespaceUri) {
  for (int i = 0; i < inlineCount_; ++i) {
    if (SameName(inline_[i].Local(), localName) && NamespaceOfPrefix(inline_[i].Prefix()) == namespaceUri) {
      return inline_[i].Value;
    }
  }
  if (overflow_.empty()) return {};
  std::string key(namespaceUri);
  key += ':';
  key += localName;
  const auto it = overflowIndex_.find(key);
  return it == overflowIndex_.end() ? std::string_view() : std::string_view(overflow_[it->second].Value);
}

TXmlAttView TXmlReader::Attribute(int index) const {
  if (index < inlineCount_) {
    const TAttSlot& slot = inline_[index];
    return {slot.Local(), slot.Value, slot.Prefix()};
  }
  const TXmlAtt& att = overflow_.at(static_cast<size_t>(index - inlineCount_));
  return {att.LocalName, att.Value, att.Prefix};
}

std::vector<TXmlAtt> TXmlReader::GetAllAttributes() const {
  std::vector<TXmlAtt> all;
  all.reserve(static_cast<size_t>(AttributeCount()));
  for (int i = 0; i < inlineCount_; ++i) {
    const TAttSlot& slot = inline_[i];
    all.push_back({std::string(slot.Local()), std::string(slot.Value), std::string(slot.Prefix())});
  }
  all.insert(all.end(), overflow_.begin(), overflow_.end());
  return all;
}

// ---- References and text
// ------------------------------------------------------------------------------------

void TXmlReader::ReadReference(TTextSink& sink) {
  // After "&": a name of at most 11 characters closed by ";".
  char name[12];
  size_t n = 0;
  for (;;) {
    const int c = GetInTag();
    if (c == ';') break;
    if (n == 11) InvalidXml();
    name[n++] = static_cast<char>(c);
  }
  const std::string_view ref(name, n);
  if (ref == "amp") return sink.Char('&');
  if (ref == "lt") return sink.Char('<');
  if (ref == "gt") return sink.Char('>');
  if (ref == "quot") return sink.Char('"');
  if (ref == "apos") return sink.Char('\'');
  if (ref.empty() || ref[0] != '#') InvalidXml();
  const bool hex = ref.size() > 1 && ref[1] == 'x';
  const std::string_view digits = ref.substr(hex ? 2 : 1);
  uint32_t cp = 0;
  const auto notANumber = [&] {
    throw std::runtime_error("\"" + QuoteFileText(ref.substr(1)) + "\" is not a valid integer value.");
  };
  if (digits.empty()) notANumber();
  for (char d : digits) {
    const int v = hex ? HexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
    if (v < 0) notANumber();
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    if (cp > 0x10FFFF) cp = 0x110000;  // out of range: kept as an invalid value, never wraps
  }
  sink.CodePoint(cp);
}

void TXmlReader::ReadEscape(TTextSink& sink) {
  // After "_": "x" and four hexadecimal digits closed by "_" name one UTF-16 code unit. Anything else leaves
  // the characters read so far in the text; the first one that does not fit is not consumed.
  char seen[6] = {'_'};
  size_t n = 1;
  if (Peek() != 'x') return sink.Char('_');
  seen[n++] = static_cast<char>(Get());
  uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = Peek();
    const int v = c < 0 ? -1 : HexValue(c);
    if (v < 0) return sink.Append(seen, n);
    seen[n++] = static_cast<char>(Get());
    unit = unit * 16 + static_cast<uint32_t>(v);
  }
  if (Peek() != '_') return sink.Append(seen, n);
  ++pos_;
  sink.CodeUnit(unit);
}

void TXmlReader::ReadAttributeValue(char quote, std::string& out, size_t maxBytes) {
  out.clear();
  TTextSink sink(out);
  for (;;) {
    if (out.size() > maxBytes) AttributesTooLarge();
    if (pos_ == end_ && !Refill()) EndOfXml();
    const char* start = chars_ + pos_;
    const char* stop = chars_ + end_;
    const char* p = start;
    while (p < stop && !kTables.valueSpecial[static_cast<unsigned char>(*p)]) ++p;
    if (p != start) sink.Append(start, static_cast<size_t>(p - start));
    pos_ += static_cast<size_t>(p - start);
    if (p == stop) continue;
    const char c = *p;
    ++pos_;
    if (c == quote) break;
    if (c == '&') {
      ReadReference(sink);
    } else if (c == '_') {
      ReadEscape(sink);
    } else {
      sink.Char(c);  // the other quote character
    }
  }
  sink.Finish();
  if (out.size() > maxBytes) AttributesTooLarge();
}

void TXmlReader::AttributesTooLarge() const {
  throw EXmlTagTooLarge("The element \"" + QuoteFileText(ShortPrefix(qualifiedName_)) +
                        "\" holds more than " + std::to_string(kMaxAttributeBytes) + " bytes of attributes.");
}

// Characters into text_ up to the next end tag, or start tag when a child may follow (else a child fails):
// references decoded, _xHHHH_ escapes too for Open XML, CDATA verbatim, CR LF / lone CR as LF. Stops in
// front of the tag's "<"; fails with EXmlTextTooLong past maxBytes.
void TXmlReader::ReadCharacters(bool openXmlEscapes, bool childMayFollow, size_t maxBytes) {
  TTextSink sink(text_);
  for (;;) {
    // Checked once per buffer or markup: the text never grows more than a buffer beyond the limit.
    if (text_.size() > maxBytes) TextTooLong(maxBytes);
    if (pos_ == end_ && !Refill()) InvalidXml();
    const char* start = chars_ + pos_;
    const char* stop = chars_ + end_;
    const char* p = start;
    while (p < stop && !kTables.textSpecial[static_cast<unsigned char>(*p)]) ++p;
    if (p != start) sink.Append(start, static_cast<size_t>(p - start));
    pos_ += static_cast<size_t>(p - start);
    if (p == stop) continue;
    const char c = *p;
    ++pos_;
    if (c == '&') {
      ReadReference(sink);
    } else if (c == '_') {
      if (openXmlEscapes)
        ReadEscape(sink);
      else
        sink.Char('_');
    } else if (c == '\r') {
      if (Peek() == '\n') ++pos_;
      sink.Char('\n');
    } else {  // '<'
      const int next = Peek();
      if (next < 0) InvalidXml();
      if (next == '/') {
        PushBack('<');
        break;
      }
      if (next == '?') {
        ++pos_;
        SkipProcessingInstruction();
      } else if (next == '!') {
        ++pos_;
        const int kind = GetInTag();
        if (kind == '-') {
          SkipComment();
        } else if (kind == '[') {
          sink.Finish();
          SkipCData(&text_, maxBytes);
        } else {
          InvalidXml();
        }
      } else if (childMayFollow) {
        PushBack('<');
        break;
      } else {
        InvalidXml();  // a child element
      }
    }
  }
  sink.Finish();
  if (text_.size() > maxBytes) TextTooLong(maxBytes);
}

std::string_view TXmlReader::ReadElementTextView(size_t maxBytes) {
  text_.clear();
  if (isEmptyElement_) {
    NextTag();
    return text_;
  }
  ReadCharacters(true, false, maxBytes);
  // The end tag, then the tag after it. text_ is not touched by NextTag.
  NextTag();
  NextTag();
  return text_;
}

std::string_view TXmlReader::ReadTextToNextTag() {
  text_.clear();
  ReadCharacters(false, true, SIZE_MAX);
  NextTag();  // text_ is not touched by NextTag
  return text_;
}

bool TXmlReader::TryReadNestedText(std::initializer_list<std::string_view> childNames,
                                   std::string_view& text) {
  if (!onTag_ || isEndTag_ || isEmptyElement_) return false;
  const char* const base = chars_;
  const char* p = base + pos_;
  const char* const e = base + end_;
  const std::string_view prefix = Prefix();
  // Names here are a few characters long: compared in place (see SameName).
  const auto take = [&p, e](std::string_view expected) {
    if (static_cast<size_t>(e - p) < expected.size() || !SameName({p, expected.size()}, expected))
      return false;
    p += expected.size();
    return true;
  };
  // "<" or "</", then the prefix with its colon, when there is one.
  const auto takeTagStart = [&](bool end) {
    if (!take(end ? "</" : "<")) return false;
    return prefix.empty() || (take(prefix) && take(":"));
  };
  for (std::string_view child : childNames) {
    if (!takeTagStart(false) || !take(child) || !take(">")) return false;
  }
  const char* const textStart = p;
  while (p < e && !kTables.textSpecial[static_cast<unsigned char>(*p)]) ++p;
  if (p == e || *p != '<') return false;
  const std::string_view found(textStart, static_cast<size_t>(p - textStart));
  for (auto child = std::rbegin(childNames); child != std::rend(childNames); ++child) {
    if (!takeTagStart(true) || !take(*child) || !take(">")) return false;
  }
  if (!take("</") || !take(qualifiedName_) || !take(">")) return false;
  // The children opened and closed their own scopes; the end tag closes the element's.
  pos_ = static_cast<size_t>(p - base);
  CloseScope();
  ClearTag();
  onTag_ = false;
  text = found;
  return true;
}

std::string_view TXmlReader::CharsInBufferAfterTag() const {
  if (!onTag_ || isEndTag_ || isEmptyElement_) return {};
  return std::string_view(chars_ + pos_, end_ - pos_);
}

void TXmlReader::SkipBufferedContent(size_t length) {
  if (!onTag_ || isEndTag_ || isEmptyElement_ || length > end_ - pos_) InvalidXml();
  pos_ += length;
  // The end tag closes the scope the start tag opened; nothing inside was read.
  CloseScope();
  ClearTag();
  onTag_ = false;
}

void TXmlReader::SkipBufferedElements(size_t length) {
  if (length > end_ - pos_) InvalidXml();
  pos_ += length;
  // Each skipped element opened and closed a scope of its own, declaring nothing: the scopes are as before.
  ClearTag();
  onTag_ = false;
}

void TXmlReader::SkipBufferedToEndTag(size_t length) {
  SkipBufferedElements(length);
  CloseScope();  // the end tag closes the scope its element opened
}

int32_t TXmlReader::ReadElementInt() {
  return ParseInt32(TrimXmlSpace(ReadElementTextView()));
}

// ---- Raw element content ----------------------------------------------------------------------------------

// Scans the current element's raw content up to its end tag, counting nested elements of the same qualified
// name. keep, when given, receives the characters before the final end tag.
void TXmlReader::ScanElementContent(std::string* keep) {
  const bool wasEmpty = isEmptyElement_;
  const std::string name(qualifiedName_);
  ClearTag();
  onTag_ = false;
  if (wasEmpty) return;
  int level = 1;
  const auto take = [&]() {
    const int c = Get();
    if (c < 0) EndOfXml();
    if (keep) keep->push_back(static_cast<char>(c));
    return c;
  };
  // Matches the name against what follows; stops at the first character that differs, leaving it unread.
  const auto matchName = [&]() {
    for (char n : name) {
      const int c = Peek();
      if (c < 0) EndOfXml();
      if (c != static_cast<unsigned char>(n)) return false;
      take();
    }
    return true;
  };
  size_t endTagStart = 0;
  while (level > 0) {
    if (keep == nullptr) {
      // Fast path for skipping: jump to the next "<".
      for (;;) {
        if (pos_ == end_ && !Refill()) EndOfXml();
        const void* lt = std::memchr(chars_ + pos_, '<', end_ - pos_);
        if (lt != nullptr) {
          pos_ = static_cast<size_t>(static_cast<const char*>(lt) - chars_);
          break;
        }
        pos_ = end_;
      }
    }
    if (keep) endTagStart = keep->size();
    if (take() != '<') continue;
    if (Peek() == '/') {
      take();
      if (!matchName()) continue;
      while (IsSpace(Peek())) take();
      if (Peek() == '>') {
        take();
        --level;
      }
      continue;
    }
    if (!matchName()) continue;
    const int after = Peek();
    if (after == '>') {
      take();
      ++level;
    } else if (IsSpace(after)) {
      // Find the end of this start tag; one closed with "/>" leaves the level as it was.
      char quote = 0;
      int previous = 0;
      for (;;) {
        const int c = take();
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = static_cast<char>(c);
        } else if (c == '>') {
          if (previous != '/') ++level;
          break;
        }
        previous = c;
      }
    }
  }
  if (keep) keep->resize(endTagStart);
  // The end tag closes the scope the start tag opened.
  CloseScope();
}

bool TXmlReader::SkipElement() {
  ScanElementContent(nullptr);
  return NextTag();
}

std::string TXmlReader::ReadInnerXml() {
  std::string inner;
  ScanElementContent(&inner);
  return inner;
}

namespace {
void AppendEscapedAttribute(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out.push_back(c);
    }
  }
}
}  // namespace

std::string TXmlReader::ReadOuterXml() {
  const std::string name(qualifiedName_);
  std::string outer = "<" + name;
  // The element's own declarations are those of the current level (still in place for an empty element,
  // whose scope close is pending).
  for (size_t i = 2; i < declCount_; ++i) {
    const TNamespaceDecl& d = decls_[i];
    if (d.Level != level_) continue;
    outer += d.Prefix.empty() ? " xmlns" : " xmlns:" + d.Prefix;
    outer += "=\"";
    AppendEscapedAttribute(outer, d.Uri);
    outer += '"';
  }
  for (const TXmlAtt& att : GetAllAttributes()) {
    outer += ' ';
    if (!att.Prefix.empty()) outer += att.Prefix + ":";
    outer += att.LocalName;
    outer += "=\"";
    AppendEscapedAttribute(outer, att.Value);
    outer += '"';
  }
  if (isEmptyElement_) {
    ScanElementContent(nullptr);
    return outer + " />";
  }
  outer += '>';
  outer += ReadInnerXml();
  outer += "</" + name + ">";
  return outer;
}

void TXmlReader::ExpectTag(std::string_view name) {
  if (QualifiedName() != name) InvalidXml();
  NextTag();
}

}  // namespace tabulix
