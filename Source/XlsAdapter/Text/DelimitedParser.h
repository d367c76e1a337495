// Splitting delimited text into records and fields: RFC 4180 and the dialects written in the wild (any
// one-byte delimiter; quotes doubled or escaped with a backslash; quoted line breaks; CRLF, LF or CR ends a
// record). Lenient where Python's csv module is: a quote inside an unquoted field is text, and text after a
// closing quote joins the field. The input is UTF-8 fed in pieces of any size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabulix {

struct TDelimitedDialect {
  char Delimiter = ',';
  // A backslash takes the next character as text, in quoted and unquoted fields alike; doubled quotes
  // still stand for one.
  bool BackslashEscapes = false;
};

class IDelimitedFields {
 public:
  virtual ~IDelimitedFields() = default;
  // Every field of a record, empty ones too; record and field count from 0. text is valid during the call.
  virtual void Field(int record, int field, std::string_view text) = 0;
  // A record ended with fields fields (0 for an empty line).
  virtual void RecordEnd(int /*record*/, int /*fields*/) {}
};

class TDelimitedParser {
 public:
  // enforceLimits: fail (numbered errors with the line) on a field of more than 32,767 characters, a
  // record of more than 16,384 fields, more than 1,048,576 records, and on a quote still open at the end.
  // Without, the limits are not checked: for sniffing a bounded sample.
  TDelimitedParser(const TDelimitedDialect& dialect, IDelimitedFields& fields, bool enforceLimits = true);

  void Feed(std::string_view text);
  // The end of the text: completes the last record.
  void Finish();

  int Line() const { return line_; }  // 1-based, of the text fed so far
  // Whether the text so far ends inside a quoted field.
  bool InQuotes() const { return state_ == TState::InQuoted || state_ == TState::EscapeInQuoted; }
  // Places where the text did not follow the dialect: text after a closing quote, a quote open at the end.
  int64_t Irregularities() const { return irregularities_; }

 private:
  enum class TState : uint8_t { StartField, InField, InQuoted, QuoteInQuoted, EscapeInField, EscapeInQuoted };
  void EndField(const char* at);
  void EndRecord();
  // A line break (CR or LF) outside quotes ends the record.
  void EndLine(char lineBreak);
  void Append(const char* from, const char* to);
  void CheckFieldLength(std::string_view text) const;
  void CountLineBreak(const char* at, const char* chunkStart);

  TDelimitedDialect dialect_;
  IDelimitedFields& fields_;
  bool enforceLimits_;
  // Bytes that stop a run of plain text outside and inside quotes.
  bool stopsUnquoted_[256] = {};
  bool stopsQuoted_[256] = {};
  TState state_ = TState::StartField;
  bool afterCarriageReturn_ = false;  // the record ended with CR: a following LF belongs to it
  std::string field_;                 // the field's text so far, when it spans pieces or holds escapes
  const char* run_ = nullptr;         // start of the plain text of the field in the current piece
  int record_ = 0;
  int fieldIndex_ = 0;
  int line_ = 1;
  int fieldLine_ = 1;  // where the current field starts
  char lastByte_ = 0;  // the last byte of the previous piece
  int64_t irregularities_ = 0;
};

// The dialect of a sample of the text (its first lines): the delimiter among comma, semicolon, tab and pipe
// that gives the same number of fields, more than one, on the most records, and whether quotes are escaped
// with backslashes; fallbackDelimiter when no candidate splits the records. whole: the sample is the
// whole text (else its last record may be cut). delimiter: given by the user (0: find it).
TDelimitedDialect SniffDialect(std::string_view sample, bool whole, char delimiter, char fallbackDelimiter);

}  // namespace tabulix
