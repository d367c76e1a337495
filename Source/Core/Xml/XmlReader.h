// Forward-only, tag-oriented XML reader for the parts of Open XML packages. It stops at each start and end
// tag, holding the tag's name, attributes and the namespace declarations in scope; element text is assembled
// only when a caller asks for it. It checks only what it needs (quotes, comments, CDATA, references) and does
// not check that end tags match start tags.
//
// Input may be UTF-8 (with or without a byte-order mark) or UTF-16 in either byte order (with or without a
// mark); the declared encoding is not consulted. All text handed out is UTF-8. Views returned by the
// accessors stay valid until the next call that moves the reader.
//
// Failures are std::runtime_error with the texts "Invalid XML file.", "Namespace not found." and "Reached the
// end of the xml file."; a malformed number (character reference, ReadElementInt) raises a conversion error;
// EXmlTextTooLong and EXmlTagTooLarge below. After a failure the reader is not usable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Stream.h"

namespace tabulix {

// An element's text longer than a caller's limit (ReadElementTextView(maxBytes)).
class EXmlTextTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tag with more attributes, or more bytes of attribute names and values, than any reader of these parts
// needs (kMaxAttributes, kMaxAttributeBytes): refused before it costs memory out of proportion to the input.
class EXmlTagTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TXmlAtt {
  std::string LocalName;
  std::string Value;
  std::string Prefix;
};

// An attribute of the current tag; the views stay valid until the reader moves.
struct TXmlAttView {
  std::string_view LocalName;
  std::string_view Value;
  std::string_view Prefix;
};

// What a caller found in one piece of characters decoded ahead of the reader (TXmlReader::StartReadAhead).
class TXmlPieceNotes {
 public:
  virtual ~TXmlPieceNotes() = default;
};

// Work done on the read-ahead thread for each piece of characters, before the reader gets to it. Both
// functions run on that thread only and must look at nothing but the characters given.
class IXmlPieceScanner {
 public:
  virtual ~IXmlPieceScanner() = default;
  // How many of the characters form the piece; the rest begins the next one. Returning chars.size() hands
  // on all of them.
  virtual size_t PieceLength(std::string_view chars) const = 0;
  // Notes on the first chars.size() characters of the piece, which stay in place while the reader is in
  // the piece. That is all of the piece or less, as the reader keeps up with the thread or not: the rest
  // is for the reader's caller to look at itself. notes holds the notes of an earlier piece (or null), to
  // be reused.
  virtual void Scan(std::string_view chars, std::unique_ptr<TXmlPieceNotes>& notes) const = 0;
};

class TXmlReader {
 public:
  static constexpr size_t kInputBlock = 33536;
  static constexpr int kInlineAttributes = 11;
  // What one tag may carry (EXmlTagTooLarge beyond): attributes and namespace declarations, and the bytes of
  // their names and values together. Far above what any writer puts on an element.
  static constexpr size_t kMaxAttributes = 10000;
  static constexpr size_t kMaxAttributeBytes = size_t{4} << 20;

  // Detects the encoding from the stream's current position. The stream is borrowed: it must outlive the
  // reader and must not be moved by anyone else while the reader is in use.
  explicit TXmlReader(TStream& input);
  ~TXmlReader();
  TXmlReader(const TXmlReader&) = delete;
  TXmlReader& operator=(const TXmlReader&) = delete;

  // All characters consumed and the input exhausted.
  bool AtEnd();
  // Moves to the next start or end tag; false when the input ends first.
  bool NextTag();
  // Whether the last move (NextTag, or the NextTag inside ReadElementText and SkipElement) found a tag.
  bool OnTag() const { return onTag_; }

  std::string_view QualifiedName() const { return qualifiedName_; }
  std::string_view LocalName() const { return qualifiedName_.substr(localStart_); }
  std::string_view Prefix() const {
    return localStart_ == 0 ? std::string_view() : qualifiedName_.substr(0, localStart_ - 1);
  }
  bool IsEndTag() const { return isEndTag_; }
  bool IsEmptyElement() const { return isEmptyElement_; }
  // The local name's only character when it is exactly one character long, else 0.
  char32_t SingleCharName() const;

  // URI of the tag's prefix, or of the default namespace when there is none ("Namespace not found." when the
  // prefix is not declared).
  std::string_view ElementNamespace();
  // As ElementNamespace for a given prefix, except that the empty prefix has no namespace (attribute rule).
  std::string_view NamespaceOfPrefix(std::string_view prefix);

  // The attribute's value, or empty when absent. Without a namespace the first attribute with that local name
  // matches whatever its prefix.
  std::string_view GetAttribute(std::string_view localName);
  std::string_view GetAttribute(std::string_view localName, std::string_view namespaceUri);
  int AttributeCount() const { return inlineCount_ + static_cast<int>(overflow_.size()); }
  // The attribute at index (0 .. AttributeCount() - 1): inline ones in document order, then the overflow.
  TXmlAttView Attribute(int index) const;
  std::vector<TXmlAtt> GetAllAttributes() const;

  // Text content of the current element with references, character references and _xHHHH_ escapes decoded,
  // CDATA sections verbatim and CR LF / lone CR turned into LF. Afterwards the reader stands on the tag that
  // follows the element's end tag. The view form returns a buffer reused by the next call.
  // maxBytes bounds the text, in bytes of UTF-8: a longer one fails with EXmlTextTooLong once the reader has
  // met at most one buffer of characters more, so that the memory a text takes follows the limit.
  std::string ReadElementText() { return std::string(ReadElementTextView()); }
  std::string_view ReadElementTextView(size_t maxBytes = SIZE_MAX);
  int32_t ReadElementInt();
  // Mixed content: the characters from the reader's position up to the next start or end tag, with references
  // and character references decoded, CDATA verbatim, comments and processing instructions dropped and CR LF /
  // lone CR turned into LF (no _xHHHH_ escapes: those are Open XML's); then moves onto that tag as NextTag
  // does. The view is reused by the next call.
  std::string_view ReadTextToNextTag();

  // Standing on a start tag whose whole content is a chain of child elements, one inside the other, each
  // with the start tag's prefix and no attributes, the innermost holding plain text (no markup, references,
  // escapes or CR), such as <c r="A1"><v>12</v></c> for the names {"v"}: gives that text as a view into the
  // character buffer, valid until the reader moves, and leaves the reader past the element's end tag with no
  // current tag (callers then call NextTag). The result is what reading the children one by one gives. False,
  // changing nothing, for any other content or content that does not lie whole in the buffer.
  bool TryReadNestedText(std::initializer_list<std::string_view> childNames, std::string_view& text);

  // Standing on a start tag with content: the characters after it that the buffer holds, as a view into it
  // valid until the reader moves; empty otherwise. For callers that find the element's end tag in the raw
  // text themselves.
  std::string_view CharsInBufferAfterTag() const;
  // Passes over the first `length` characters of CharsInBufferAfterTag(), which the caller found to end
  // with the current element's end tag; the reader is then left with no current tag, as after SkipElement's
  // scan (callers then call NextTag). What those characters hold is not looked at.
  void SkipBufferedContent(size_t length);
  // The characters from the reader's position to the end of its buffer, as a view valid until the reader
  // moves. After a start tag they are its content; after TryReadNestedText, what follows that element.
  std::string_view BufferedChars() const { return std::string_view(chars_ + pos_, end_ - pos_); }
  // Passes over the first `length` characters of BufferedChars(), which the caller found to be whole
  // elements (each with its end tag, none declaring a namespace) and text between them: the reader stays
  // in the element it was in, with no current tag (callers then call NextTag).
  void SkipBufferedElements(size_t length);
  // As SkipBufferedElements for characters that end with the end tag of the element the reader is in: the
  // reader is then past that end tag, with no current tag.
  void SkipBufferedToEndTag(size_t length);

  // From here on, reads and decodes the input on a second thread, a few pieces of characters ahead, and has
  // scanner look at each piece there. Only for UTF-8 input from a stream that may be read on another thread
  // (false, changing nothing, otherwise). What the reader gives is unchanged; a failure of the input reaches
  // the reader when it gets to the data that failed, as without the thread.
  bool StartReadAhead(std::unique_ptr<IXmlPieceScanner> scanner);
  // The scanner's notes on the piece BufferedChars() lies in, or null; and a number that changes with the
  // piece, so that a caller knows when notes it holds belong to an earlier one.
  const TXmlPieceNotes* PieceNotes() const { return piece_.Notes.get(); }
  uint64_t PieceNumber() const { return pieceNumber_; }

  // Skips the current element with its content and moves to the next tag (the result of that NextTag).
  bool SkipElement();
  // Raw characters between the current start tag and its end tag. Afterwards the reader stands after the end
  // tag with no current tag; callers then call NextTag.
  std::string ReadInnerXml();
  // The start tag rebuilt (with the namespace declarations of its own scope), the inner XML and the end tag.
  // Leaves the reader as ReadInnerXml does.
  std::string ReadOuterXml();
  // Fails with "Invalid XML file." unless QualifiedName() equals name, then NextTag.
  void ExpectTag(std::string_view name);

 private:
  struct TNamespaceDecl {
    int Level = 0;
    std::string Prefix;
    std::string Uri;
  };
  class TTextSink;

  // Character source.
  bool Refill();
  // Reads up to one input block and decodes it to out (room for kCharCapacity - kFront characters); the
  // number of characters, 0 at the end of the input.
  size_t ReadAndDecode(char* out);
  bool NextPiece();
  void ReadAheadWork();
  void StopReadAhead();
  size_t DecodeUtf8(const unsigned char* in, size_t n, char* out);
  size_t DecodeUtf16(const unsigned char* in, size_t n, char* out, bool bigEndian);
  int Get() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(chars_[pos_++]);
  }
  int Peek() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(chars_[pos_]);
  }
  void PushBack(char c) { chars_[--pos_] = c; }
  int GetInTag();  // "Reached the end of the xml file." at the end
  int PeekInTag();

  // Tag parsing.
  void ClearTag();
  void ReadName(std::string& out);
  int SkipWhitespace();  // returns the next character without consuming it
  void FinishEmptyTag();
  void ParseAttributes();
  void StoreAttribute(std::string_view name, size_t localStart, std::string& value);
  void RekeyOverflow();
  void SkipComment();
  void SkipCData(std::string* keep, size_t maxKeep = SIZE_MAX);
  void SkipProcessingInstruction();
  bool ParseTagAfterLt();
  bool TryParseTagInBuffer();
  void ReadReference(TTextSink& sink);
  void ReadEscape(TTextSink& sink);
  void ReadCharacters(bool openXmlEscapes, bool childMayFollow, size_t maxBytes);
  // maxBytes: what the tag's attributes may still take (EXmlTagTooLarge beyond).
  void ReadAttributeValue(char quote, std::string& out, size_t maxBytes);
  [[noreturn]] void AttributesTooLarge() const;
  void ScanElementContent(std::string* keep);

  // Namespace scopes.
  void OpenScope();
  void CloseScope();
  void DoPendingClose();
  void Declare(std::string_view prefix, std::string_view uri);
  const std::string* Resolve(std::string_view prefix);

  TStream& input_;
  enum class TEncoding { Utf8, Utf16LE, Utf16BE } encoding_ = TEncoding::Utf8;
  std::unique_ptr<unsigned char[]> raw_;
  size_t rawPending_ = 0;
  bool inputEnded_ = false;
  std::unique_ptr<char[]> ownChars_;
  char* chars_;  // ownChars_, or the piece's characters once reading ahead
  size_t pos_;
  size_t end_;

  // Reading ahead: the thread alone reads the input (and raw_) once it runs; the reader takes the pieces.
  struct TPiece {
    std::unique_ptr<char[]> Chars;
    size_t Size = 0;
    std::unique_ptr<TXmlPieceNotes> Notes;
  };
  std::unique_ptr<IXmlPieceScanner> scanner_;
  TPiece piece_;  // the piece being read
  uint64_t pieceNumber_ = 0;
  std::mutex aheadMutex_;
  std::condition_variable aheadChanged_;
  std::deque<TPiece> readyPieces_;
  std::vector<TPiece> sparePieces_;
  std::exception_ptr aheadFailure_;
  bool aheadFinished_ = false;
  bool aheadStopping_ = false;
  int scanShare_ = 16;  // how much of each piece the scanner looks at, in sixteenths
  std::thread aheadThread_;

  std::vector<TNamespaceDecl> decls_;  // slots reused; declCount_ of them are live
  size_t declCount_ = 0;
  int level_ = 1;
  bool pendingClose_ = false;
  std::string cachedPrefix_;
  const std::string* cachedUri_ = nullptr;
  bool cacheValid_ = false;

  // The current tag's name and attributes point into the character buffer when the tag lay whole inside it
  // (the common case, no copies), else into the stores that the general path fills.
  std::string_view qualifiedName_;
  std::string qualifiedNameStore_;
  size_t localStart_ = 0;
  bool isEndTag_ = false;
  bool isEmptyElement_ = false;
  bool onTag_ = false;
  struct TAttSlot {
    std::string_view Name;  // qualified
    size_t LocalStart = 0;
    std::string_view Value;
    std::string NameStore;
    std::string ValueStore;
    std::string_view Local() const { return Name.substr(LocalStart); }
    std::string_view Prefix() const {
      return LocalStart == 0 ? std::string_view() : Name.substr(0, LocalStart - 1);
    }
  };
  TAttSlot inline_[kInlineAttributes];
  int inlineCount_ = 0;
  std::vector<TXmlAtt> overflow_;
  std::unordered_map<std::string, size_t> overflowIndex_;

  std::string attrName_;
  std::string attrValue_;
  std::string text_;
};

}  // namespace tabulix
