#include "OdsCellText.h"

#include <algorithm>

#include "Exceptions.h"
#include "OdsErrors.h"

namespace tabulix {

namespace {

class TParagraphText {
 public:
  explicit TParagraphText(std::string& out) : out_(out) {}
  void StartParagraph() {
    if (paragraphs_++ > 0) out_.push_back('\n');
    afterSpace_ = true;  // white space opening a paragraph is dropped
  }
  // Characters of the document: each run of white space one space.
  void Characters(std::string_view text) {
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!afterSpace_) out_.push_back(' ');
        afterSpace_ = true;
      } else {
        out_.push_back(c);
        afterSpace_ = false;
      }
    }
  }
  // A character element's text, kept as it is.
  void Literal(char c, size_t count) {
    out_.append(count, c);
    afterSpace_ = false;
  }
  size_t Size() const { return out_.size(); }

 private:
  std::string& out_;
  int paragraphs_ = 0;
  bool afterSpace_ = true;
};

size_t SpaceCount(TXmlReader& reader, size_t room) {
  const std::string_view count = reader.GetAttribute("c");
  if (count.empty()) return 1;
  size_t value = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + static_cast<size_t>(c - '0');
    if (value > room) return room + 1;
  }
  return value;
}

// Counts characters, not bytes: UTF-8 continuation bytes are not counted.
size_t CharacterCount(const std::string& text, size_t from) {
  size_t count = 0;
  for (size_t i = from; i < text.size(); ++i) count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return count;
}

}  // namespace

void AppendOdsParagraph(std::string_view characters, std::string& out) {
  TParagraphText text(out);
  text.StartParagraph();
  text.Characters(characters);
}

void ReadOdsCellText(TXmlReader& reader, std::string& out, int sheet, int row, int column) {
  const size_t start = out.size();
  // Four bytes a character at most: beyond that the text is surely too long, and reading stops there.
  const size_t byteRoom = 4 * static_cast<size_t>(odserr::kMaxTextCharacters);
  const auto tooLong = [&]() { return XlsError(odserr::kTextTooLong, sheet, row + 1, column + 1); };
  TParagraphText text(out);
  int depth = 0;            // elements open inside the cell
  int paragraphDepth = -1;  // depth of the paragraph being read, or -1
  int skipDepth = -1;       // depth of an annotation or note being left out, or -1
  std::string_view characters = reader.ReadTextToNextTag();
  for (;;) {
    if (!reader.OnTag()) throw XlsError(xlserr::kStreamAtEnd);
    if (reader.IsEndTag()) {
      if (depth == 0) break;  // the cell's end tag
      if (depth == paragraphDepth) paragraphDepth = -1;
      if (depth == skipDepth) skipDepth = -1;
      --depth;
    } else {
      const std::string_view name = reader.LocalName();
      const bool reading = skipDepth < 0 && paragraphDepth >= 0;
      if (skipDepth < 0 && (name == "annotation" || name == "note")) {
        if (!reader.IsEmptyElement()) skipDepth = depth + 1;
      } else if (skipDepth < 0 && paragraphDepth < 0 && (name == "p" || name == "h")) {
        text.StartParagraph();
        if (!reader.IsEmptyElement()) paragraphDepth = depth + 1;
      } else if (reading && name == "s") {
        const size_t room = byteRoom - std::min(byteRoom, text.Size() - start);
        const size_t count = SpaceCount(reader, room);
        if (count > room) throw tooLong();
        text.Literal(' ', count);
      } else if (reading && name == "tab") {
        text.Literal('\t', 1);
      } else if (reading && name == "line-break") {
        text.Literal('\n', 1);
      }
      if (!reader.IsEmptyElement()) ++depth;
    }
    characters = reader.ReadTextToNextTag();
    if (skipDepth < 0 && paragraphDepth >= 0) text.Characters(characters);
    if (out.size() - start > byteRoom) throw tooLong();
  }
  if (CharacterCount(out, start) > static_cast<size_t>(odserr::kMaxTextCharacters)) throw tooLong();
  reader.NextTag();
}

}  // namespace tabulix
