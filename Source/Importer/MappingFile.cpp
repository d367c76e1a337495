#include "MappingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ColumnLetters.h"
#include "Exceptions.h"
#include "Utf8.h"

namespace xlimport {

using nlohmann::json;

namespace {
constexpr const char* kOnError = "onError";
constexpr const char* kMaxRejects = "maxRejects";
constexpr const char* kText = "text";
constexpr const char* kDisplayedFields = "displayedFields";
}  // namespace

void SaveMappingFile(const std::string& fileName, const TStringGrid& mapping,
                     const std::optional<TMappingOptions>& options) {
  json root = json::array();
  for (int r = 1; r < mapping.RowCount(); ++r) {
    json row = json::array();
    for (int c = 0; c < mapping.ColCount(); ++c) row.push_back(mapping.Cell(c, r));
    root.push_back(std::move(row));
  }
  if (options) {
    json object{{kOnError, options->OnError == TErrorPolicy::Skip ? "skip" : "stop"},
                {kMaxRejects, options->MaxRejects}};
    if (options->Text == TTextMode::Displayed) object[kText] = "displayed";
    if (!options->DisplayedFields.empty()) object[kDisplayedFields] = options->DisplayedFields;
    root.push_back(std::move(object));
  }
  const std::string text = root.dump();  // compact: no blanks or line breaks between tokens
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("Cannot create file \"" + tabulix::QuoteFileText(fileName) + "\". " +
                             std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out)
    throw std::runtime_error("Cannot write file \"" + tabulix::QuoteFileText(fileName) + "\". " +
                             std::strerror(errno));
}

namespace {

// What a value of the file is, for the messages.
enum class TValueKind { Array, Object, Text, Number, Boolean, Null };

std::string KindName(TValueKind kind) {
  switch (kind) {
    case TValueKind::Array:
      return "an array";
    case TValueKind::Object:
      return "an object";
    case TValueKind::Text:
      return "a text";
    case TValueKind::Number:
      return "a number";
    case TValueKind::Boolean:
      return "true or false";
    case TValueKind::Null:
      return "null";
  }
  return "a value";
}

// A refusal of the content met while the file is read; the rows read before it go with it.
struct TRefusal {
  std::string Message;
};

// Reads the text of a mapping file in one pass, without building a tree of it: nesting, size and rows are
// bounded as they are met. The first refusal of the content (a value of the wrong kind) is kept while the
// rest is still read, so that text that is not JSON is told as such wherever it is, as a parser that reads
// the whole text first would tell it.
class TMappingReader {
 public:
  TMappingReader(std::string_view text, const std::string& fileName) : text_(text), fileName_(fileName) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") begin_ = pos_ = 3;
  }

  std::optional<TMappingFileContent> Read() {
    SkipBlanks();
    if (AtEnd()) return std::nullopt;
    if (Peek() != '[') {
      const size_t at = pos_;
      const TValueKind kind = SkipValue(1);
      ExpectEnd();
      throw EMappingFileError(Refused(at, "expected an array of mapping rows, found " + KindName(kind)), {},
                              0);
    }
    ReadRoot();
    ExpectEnd();
    if (objectAt_) {
      // The object was the last element: the options, unless it was refused before.
      if (optionsRefusal_ && !refusal_) {
        refusal_ = std::move(optionsRefusal_);
        kept_.Rows = content_.Rows;
      }
      if (!refusal_) content_.Options = options_;
    }
    if (refusal_) {
      throw EMappingFileError(refusal_->Message, std::move(kept_), rowCount_);
    }
    return std::move(content_);
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  void SkipBlanks() {
    while (!AtEnd() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }

  // "line L, column C" of a byte offset; columns count characters.
  std::string Place(size_t at) const {
    size_t line = 1;
    size_t lineStart = begin_;
    for (size_t i = begin_; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    size_t column = 1;
    for (size_t i = lineStart; i < at && i < text_.size(); ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  std::string Refused(size_t at, const std::string& what) const {
    return "The mapping file \"" + tabulix::QuoteFileText(fileName_) + "\" is not a mapping at " + Place(at) +
           ": " + what;
  }

  // What stands at a place where the text stops being JSON: a few characters of it, or the end.
  std::string Found(size_t at) const {
    if (at >= text_.size()) return "the end of the file";
    std::string_view rest = text_.substr(at, 12);
    std::string quoted = tabulix::QuoteFileText(rest);
    if (at + rest.size() < text_.size()) quoted += "...";
    return "\"" + quoted + "\"";
  }

  [[noreturn]] void NotJson(size_t at, const std::string& expected) const {
    throw EMappingFileError("The mapping file \"" + tabulix::QuoteFileText(fileName_) +
                                "\" is not valid JSON at " + Place(at) + ": expected " + expected +
                                ", found " + Found(at),
                            {}, 0);
  }

  // Keeps the first refusal of the content, with the rows read before it.
  void Refuse(size_t at, const std::string& what) {
    if (refusal_) return;
    refusal_ = TRefusal{Refused(at, what)};
    kept_.Rows = content_.Rows;
  }

  void Expect(char c, const char* expected) {
    SkipBlanks();
    if (Peek() != c) NotJson(pos_, expected);
    ++pos_;
  }

  // After an element: true when a comma says another follows, false when the container closes here.
  bool MoreFollow(char close, const char* expected) {
    SkipBlanks();
    if (Peek() == ',' || Peek() == close) return text_[pos_++] == ',';
    NotJson(pos_, expected);
  }

  void ExpectEnd() {
    SkipBlanks();
    if (!AtEnd()) NotJson(pos_, "the end of the file");
  }

  void ReadRoot() {
    ++pos_;  // '['
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipBlanks();
      const size_t at = pos_;
      if (objectAt_) {
        // An object followed by another element was not the options object.
        Refuse(*objectAt_, "row " + std::to_string(rowCount_) +
                               ": expected a mapping row (an array of texts) or null, found an object");
        objectAt_.reset();
      }
      // The options object may follow the last row a mapping can have.
      if (rowCount_ > kMaxMappingRows || (rowCount_ == kMaxMappingRows && Peek() != '{')) {
        throw EMappingFileError(Refused(at, "more than " + std::to_string(kMaxMappingRows) + " rows"), {}, 0);
      }
      const char c = Peek();
      if (c == '[') {
        ++rowCount_;
        ReadRow();
      } else if (c == '{') {
        objectAt_ = at;
        ++rowCount_;  // not counted if it turns out to be the last element
        ReadOptions();
      } else {
        const TValueKind kind = SkipValue(2);
        ++rowCount_;
        if (kind == TValueKind::Null) {
          if (!refusal_) content_.Rows.emplace_back(std::nullopt);
        } else {
          Refuse(at, "row " + std::to_string(rowCount_) +
                         ": expected a mapping row (an array of texts) or null, found " + KindName(kind));
        }
      }
      if (!MoreFollow(']', "\",\" or \"]\" after a mapping row")) break;
    }
    if (objectAt_) --rowCount_;
  }

  void ReadRow() {
    ++pos_;  // '['
    std::vector<std::string> items;
    const std::string row = "row " + std::to_string(rowCount_);
    SkipBlanks();
    bool closed = Peek() == ']';
    if (closed) ++pos_;
    for (size_t index = 0; !closed; ++index) {
      SkipBlanks();
      const size_t at = pos_;
      std::string text;
      const TValueKind kind = ReadScalarOrSkip(3, text);
      if (kind == TValueKind::Array || kind == TValueKind::Object || kind == TValueKind::Null) {
        if (!refusal_) {
          // The row's first items are shown with the failure, as the grid has them by then.
          Refuse(at,
                 row + ", item " + std::to_string(index + 1) + ": expected a text, found " + KindName(kind));
          kept_.Rows.emplace_back(items);
        }
      } else if (index == 0 && !text.empty() && WorksheetColumnIndex(text) < 0) {
        Refuse(at, row + ": \"" + tabulix::QuoteFileText(text.substr(0, 16)) +
                       (text.size() > 16 ? "..." : "") +
                       "\" is not the letters of a worksheet column (\"A\" to \"XFD\", or empty for a field "
                       "that is not mapped)");
      } else if (index < kMappingColumns) {
        items.push_back(std::move(text));
      }
      closed = !MoreFollow(']', "\",\" or \"]\" after an item of a mapping row");
    }
    if (!refusal_) content_.Rows.emplace_back(std::move(items));
  }

  // The options object; keys it does not know are passed over, so a later version can add some.
  void ReadOptions() {
    ++pos_;  // '{'
    options_ = TMappingOptions{};
    optionsRefusal_.reset();
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipBlanks();
      if (Peek() != '"') NotJson(pos_, "a key (a text in double quotes)");
      std::string key;
      ReadString(key);
      Expect(':', "\":\" after a key");
      SkipBlanks();
      const size_t at = pos_;
      if (key == kDisplayedFields) {
        ReadFieldNames(at);
        if (!MoreFollow('}', "\",\" or \"}\" after an option")) break;
        continue;
      }
      if (key == kDisplayedFields) {
        ReadFieldNames(at);
        if (!MoreFollow('}', "\",\" or \"}\" after an option")) break;
        continue;
      }
      std::string text;
      const TValueKind kind = ReadScalarOrSkip(3, text);
      // The value as the file writes it, cut short.
      const std::string_view token = text_.substr(at, std::min<size_t>(pos_ - at, 24));
      const std::string found = kind == TValueKind::Array || kind == TValueKind::Object
                                    ? KindName(kind)
                                    : tabulix::QuoteFileText(token) + (pos_ - at > 24 ? "..." : "");
      if (key == kOnError) {
        if (kind == TValueKind::Text && (text == "stop" || text == "skip")) {
          options_.OnError = text == "skip" ? TErrorPolicy::Skip : TErrorPolicy::Stop;
        } else if (!optionsRefusal_) {
          optionsRefusal_ =
              TRefusal{Refused(at, "expected \"stop\" or \"skip\" for onError, found " + found)};
        }
      } else if (key == kText) {
        if (kind == TValueKind::Text && (text == "value" || text == "displayed")) {
          options_.Text = text == "displayed" ? TTextMode::Displayed : TTextMode::Value;
        } else if (!optionsRefusal_) {
          optionsRefusal_ =
              TRefusal{Refused(at, "expected \"value\" or \"displayed\" for text, found " + found)};
        }
      } else if (key == kMaxRejects) {
        std::size_t value = 0;
        const bool whole = kind == TValueKind::Number && !text.empty() &&
                           text.find_first_not_of("0123456789") == std::string::npos &&
                           std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
        if (whole) {
          options_.MaxRejects = value;
        } else if (!optionsRefusal_) {
          optionsRefusal_ =
              TRefusal{Refused(at, "expected a whole number of 0 or more for maxRejects, found " + found)};
        }
      }
      if (!MoreFollow('}', "\",\" or \"}\" after an option")) break;
    }
  }

  // "displayedFields": an array of field names, at most one per possible field.
  void ReadFieldNames(size_t at) {
    std::vector<std::string> names;
    bool namesOk = Peek() == '[';
    if (!namesOk) {
      std::string text;
      ReadScalarOrSkip(3, text);
    } else {
      ++pos_;  // '['
      SkipBlanks();
      if (Peek() == ']') {
        ++pos_;
      } else {
        for (;;) {
          SkipBlanks();
          std::string name;
          const TValueKind kind = ReadScalarOrSkip(4, name);
          if (kind != TValueKind::Text) namesOk = false;
          if (names.size() >= kMaxMappingRows)
            throw EMappingFileError(Refused(at, "more than " + std::to_string(kMaxMappingRows) +
                                                    " names in displayedFields"),
                                    {}, 0);
          names.push_back(std::move(name));
          if (!MoreFollow(']', "\",\" or \"]\" in displayedFields")) break;
        }
      }
    }
    if (namesOk) {
      options_.DisplayedFields = std::move(names);
    } else if (!optionsRefusal_) {
      optionsRefusal_ = TRefusal{Refused(at, "expected an array of field names for displayedFields")};
    }
  }

  // A scalar read into text (strings as they are, numbers and literals in their text form); an array or
  // object is checked and passed over.
  TValueKind ReadScalarOrSkip(int depth, std::string& text) {
    const char c = Peek();
    if (c == '[' || c == '{') return SkipValue(depth);
    return ReadScalar(text);
  }

  TValueKind ReadScalar(std::string& text) {
    const char c = Peek();
    if (c == '"') {
      ReadString(text);
      return TValueKind::Text;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      ReadNumber(text);
      return TValueKind::Number;
    }
    for (const char* literal : {"true", "false", "null"}) {
      const std::string_view word(literal);
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        if (word == "null") return TValueKind::Null;
        text = word;
        return TValueKind::Boolean;
      }
    }
    NotJson(pos_, "a value (an array, an object, a text, a number, true, false or null)");
  }

  // Passes over one value of any kind without recursion, nested at most kMaxMappingDepth deep counting the
  // containers it is in (depth - 1 of them); the kind of the value.
  TValueKind SkipValue(int depth) {
    SkipBlanks();
    const char first = Peek();
    std::vector<char> open;  // the closing character of each container entered
    std::string ignored;
    for (;;) {
      SkipBlanks();
      const char c = Peek();
      bool closedAtOnce = false;
      if (c == '[' || c == '{') {
        if (depth + static_cast<int>(open.size()) > kMaxMappingDepth)
          throw EMappingFileError(
              Refused(pos_, "values nested more than " + std::to_string(kMaxMappingDepth) + " deep"), {}, 0);
        ++pos_;
        open.push_back(c == '[' ? ']' : '}');
        SkipBlanks();
        if (Peek() == open.back()) {
          ++pos_;
          open.pop_back();
          closedAtOnce = true;
        } else if (c == '{') {
          if (Peek() != '"') NotJson(pos_, "a key (a text in double quotes)");
          ReadString(ignored);
          Expect(':', "\":\" after a key");
          continue;
        } else {
          continue;
        }
      }
      if (!closedAtOnce) {
        ignored.clear();
        ReadScalar(ignored);
      }
      // After a value: the containers it ends, then the next value.
      for (;;) {
        if (open.empty()) {
          switch (first) {
            case '[':
              return TValueKind::Array;
            case '{':
              return TValueKind::Object;
            case '"':
              return TValueKind::Text;
            case 't':
            case 'f':
              return TValueKind::Boolean;
            case 'n':
              return TValueKind::Null;
            default:
              return TValueKind::Number;
          }
        }
        SkipBlanks();
        if (Peek() == open.back()) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (Peek() != ',') NotJson(pos_, open.back() == ']' ? "\",\" or \"]\"" : "\",\" or \"}\"");
        ++pos_;
        if (open.back() == '}') {
          SkipBlanks();
          if (Peek() != '"') NotJson(pos_, "a key (a text in double quotes)");
          ReadString(ignored);
          Expect(':', "\":\" after a key");
        }
        break;
      }
    }
  }

  void ReadString(std::string& out) {
    out.clear();
    ++pos_;  // '"'
    for (;;) {
      if (AtEnd()) NotJson(pos_, "the closing \" of a text");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        NotJson(pos_, "a character of a text (control characters are written as \\u escapes)");
      if (c == '\\') {
        ReadEscape(out);
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      const size_t at = pos_;
      if (!tabulix::NextUtf8CodePoint(text_, pos_)) NotJson(at, "UTF-8 text");
      out.append(text_.substr(at, pos_ - at));
    }
  }

  void ReadEscape(std::string& out) {
    const size_t at = pos_;
    ++pos_;  // '\'
    const char c = Peek();
    ++pos_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        NotJson(at, "an escape (\\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t or \\u and four hex digits)");
    }
    char32_t cp = ReadHex4(at);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed by an escaped low one.
      if (text_.substr(pos_, 2) != "\\u")
        NotJson(pos_, "the low surrogate that follows a high one (\\uDC00 to \\uDFFF)");
      pos_ += 2;
      const char32_t low = ReadHex4(pos_ - 2);
      if (low < 0xDC00 || low > 0xDFFF) NotJson(pos_ - 6, "a low surrogate (\\uDC00 to \\uDFFF)");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      NotJson(at, "a code point that is not a lone low surrogate");
    }
    tabulix::AppendUtf8(out, static_cast<uint32_t>(cp));
  }

  char32_t ReadHex4(size_t escapeAt) {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      const char h = Peek();
      int digit;
      if (h >= '0' && h <= '9') {
        digit = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        digit = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        digit = h - 'A' + 10;
      } else {
        NotJson(escapeAt, "four hex digits after \\u");
      }
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // A number as JSON writes it; its text as the tree of a JSON library would give it back: integers in
  // decimal, other numbers in the shortest form that reads back the same, with a point.
  void ReadNumber(std::string& out) {
    const size_t at = pos_;
    bool integer = true;
    if (Peek() == '-') ++pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (Peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      NotJson(pos_, "a digit");
    }
    if (Peek() == '.') {
      integer = false;
      ++pos_;
      if (digits() == 0) NotJson(pos_, "a digit after the decimal point");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integer = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (digits() == 0) NotJson(pos_, "a digit in the exponent");
    }
    const std::string_view token = text_.substr(at, pos_ - at);
    if (integer) {
      if (token[0] != '-') {
        std::uint64_t value = 0;
        if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{}) {
          out = std::to_string(value);
          return;
        }
      } else {
        std::int64_t value = 0;
        if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{}) {
          out = std::to_string(value);
          return;
        }
      }
    }
    // Too large for an integer, or not one.
    const double value = std::strtod(std::string(token).c_str(), nullptr);
    if (!std::isfinite(value)) NotJson(at, "a number within the range of a double");
    out = json(value).dump();
  }

  std::string_view text_;
  const std::string& fileName_;
  size_t begin_ = 0;  // after a byte-order mark
  size_t pos_ = 0;
  TMappingFileContent content_;
  size_t rowCount_ = 0;
  std::optional<size_t> objectAt_;  // where the last element began when it was an object
  TMappingOptions options_;
  std::optional<TRefusal> optionsRefusal_;
  std::optional<TRefusal> refusal_;
  TMappingFileContent kept_;  // the rows before the first refusal
};

}  // namespace

std::optional<TMappingFileContent> ParseMappingText(std::string_view text, const std::string& fileName) {
  return TMappingReader(text, fileName).Read();
}

std::optional<TMappingFileContent> LoadMappingFile(const std::string& fileName) {
  const std::string quoted = "\"" + tabulix::QuoteFileText(fileName) + "\"";
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open file " + quoted + ". " + std::strerror(errno));
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
    throw std::runtime_error("Cannot read file " + quoted + ". " + std::strerror(EISDIR));
  // Read up to one byte past the bound, whatever the file is (a pipe or a device has no size to ask).
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Cannot read file " + quoted + ". " + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxMappingFileBytes)
      throw EMappingFileError("The mapping file " + quoted + " is larger than " +
                                  std::to_string(kMaxMappingFileBytes / (1024 * 1024)) +
                                  " MB, far more than a mapping needs",
                              {}, 0);
  }
  return ParseMappingText(text, fileName);
}

}  // namespace xlimport
