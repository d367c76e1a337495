#include "DelimitedParser.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "Exceptions.h"
#include "TextErrors.h"

namespace tabulix {

namespace {

constexpr int kMaxRecords = 1048576;  // the rows of a sheet
constexpr int kMaxFields = 16384;     // the columns of a sheet
// A UTF-8 character takes at most 4 bytes: a field longer than this holds too many characters for sure.
constexpr size_t kMaxFieldBytes = size_t{texterr::kMaxFieldCharacters} * 4;

size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

TDelimitedParser::TDelimitedParser(const TDelimitedDialect& dialect, IDelimitedFields& fields,
                                   bool enforceLimits)
    : dialect_(dialect), fields_(fields), enforceLimits_(enforceLimits) {
  const auto delimiter = static_cast<unsigned char>(dialect.Delimiter);
  for (unsigned char stop : {delimiter, static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')})
    stopsUnquoted_[stop] = true;
  for (unsigned char stop : {'"', '\r', '\n'}) stopsQuoted_[stop] = true;
  if (dialect.BackslashEscapes) stopsUnquoted_[size_t{'\\'}] = stopsQuoted_[size_t{'\\'}] = true;
}

void TDelimitedParser::CheckFieldLength(std::string_view text) const {
  if (!enforceLimits_ || text.size() <= size_t{texterr::kMaxFieldCharacters}) return;
  if (text.size() > kMaxFieldBytes || CountCharacters(text) > size_t{texterr::kMaxFieldCharacters})
    throw XlsError(texterr::kFieldTooLong, fieldLine_);
}

void TDelimitedParser::Append(const char* from, const char* to) {
  field_.append(from, static_cast<size_t>(to - from));
  // Checked as it grows: a huge field fails before it is held.
  if (enforceLimits_ && field_.size() > kMaxFieldBytes) throw XlsError(texterr::kFieldTooLong, fieldLine_);
}

void TDelimitedParser::EndField(const char* at) {
  std::string_view text;
  if (run_ && field_.empty()) {
    text = std::string_view(run_, static_cast<size_t>(at - run_));
  } else {
    if (run_) Append(run_, at);
    text = field_;
  }
  run_ = nullptr;
  if (enforceLimits_) {
    CheckFieldLength(text);
    if (fieldIndex_ >= kMaxFields) throw XlsError(texterr::kTooManyFields, line_);
    if (record_ >= kMaxRecords) throw XlsError(texterr::kTooManyRows, line_);
  }
  fields_.Field(record_, fieldIndex_, text);
  ++fieldIndex_;
  field_.clear();
  state_ = TState::StartField;
}

void TDelimitedParser::EndRecord() {
  fields_.RecordEnd(record_, fieldIndex_);
  ++record_;
  fieldIndex_ = 0;
  state_ = TState::StartField;
}

void TDelimitedParser::EndLine(char lineBreak) {
  EndRecord();
  ++line_;
  afterCarriageReturn_ = lineBreak == '\r';
}

void TDelimitedParser::CountLineBreak(const char* at, const char* chunkStart) {
  // CRLF is one line break.
  const char before = at > chunkStart ? at[-1] : lastByte_;
  if (*at == '\r' || before != '\r') ++line_;
}

void TDelimitedParser::Feed(std::string_view text) {
  const char* const begin = text.data();
  const char* p = begin;
  const char* const end = begin + text.size();
  if (state_ == TState::InField || state_ == TState::InQuoted) run_ = p;
  const char delimiter = dialect_.Delimiter;
  while (p < end) {
    switch (state_) {
      case TState::StartField: {
        const char c = *p;
        if (afterCarriageReturn_) {
          afterCarriageReturn_ = false;
          if (c == '\n') {
            ++p;
            break;
          }
        }
        fieldLine_ = line_;
        if (c == '"') {
          state_ = TState::InQuoted;
          run_ = ++p;
        } else if (c == delimiter) {
          run_ = p;
          EndField(p);
          ++p;
        } else if (c == '\r' || c == '\n') {
          if (fieldIndex_ > 0) {
            run_ = p;
            EndField(p);
          }
          EndLine(c);
          ++p;
        } else if (c == '\\' && dialect_.BackslashEscapes) {
          state_ = TState::EscapeInField;
          ++p;
        } else {
          state_ = TState::InField;
          run_ = p;
        }
        break;
      }
      case TState::InField: {
        if (!run_) run_ = p;
        while (p < end && !stopsUnquoted_[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) break;
        const char c = *p;
        if (c == '\\' && dialect_.BackslashEscapes) {
          Append(run_, p);
          run_ = nullptr;
          state_ = TState::EscapeInField;
          ++p;
          break;
        }
        EndField(p);
        if (c != delimiter) EndLine(c);
        ++p;
        break;
      }
      case TState::InQuoted: {
        if (!run_) run_ = p;
        while (p < end && !stopsQuoted_[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) break;
        const char c = *p;
        if (c == '\r' || c == '\n') {
          CountLineBreak(p, begin);
          ++p;
          break;
        }
        Append(run_, p);
        run_ = nullptr;
        state_ = c == '"' ? TState::QuoteInQuoted : TState::EscapeInQuoted;
        ++p;
        break;
      }
      case TState::QuoteInQuoted: {
        const char c = *p;
        if (c == '"') {  // a doubled quote
          field_ += '"';
          state_ = TState::InQuoted;
          ++p;
        } else if (c == delimiter) {
          EndField(p);
          ++p;
        } else if (c == '\r' || c == '\n') {
          EndField(p);
          EndLine(c);
          ++p;
        } else {
          ++irregularities_;  // text after the closing quote joins the field
          state_ = TState::InField;
          run_ = p;
        }
        break;
      }
      case TState::EscapeInField:
      case TState::EscapeInQuoted: {
        // The escaped character starts the next run of plain text.
        if (*p == '\r' || *p == '\n') CountLineBreak(p, begin);
        run_ = p++;
        state_ = state_ == TState::EscapeInField ? TState::InField : TState::InQuoted;
        break;
      }
    }
  }
  if (run_) {
    Append(run_, end);
    run_ = nullptr;
  }
  if (!text.empty()) lastByte_ = text.back();
}

void TDelimitedParser::Finish() {
  switch (state_) {
    case TState::StartField:
      if (fieldIndex_ > 0) {
        EndField(nullptr);
        EndRecord();
      }
      break;
    case TState::InQuoted:
    case TState::EscapeInQuoted:
      if (enforceLimits_) throw XlsError(texterr::kUnterminatedQuote, fieldLine_);
      ++irregularities_;
      EndField(nullptr);
      EndRecord();
      break;
    case TState::InField:
    case TState::QuoteInQuoted:
    case TState::EscapeInField:
      EndField(nullptr);
      EndRecord();
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Sniffing

namespace {

class TFieldCounts final : public IDelimitedFields {
 public:
  void Field(int, int, std::string_view) override {}
  void RecordEnd(int, int fields) override {
    if (fields > 0) Counts.push_back(fields);
  }
  std::vector<int> Counts;
};

struct TScore {
  int64_t Irregular = 0;
  int Consistent = 0;  // records with the most common number of fields
  int Fields = 0;      // that number
};

TScore Score(std::string_view sample, bool whole, const TDelimitedDialect& dialect) {
  TFieldCounts counts;
  TDelimitedParser parser(dialect, counts, false);
  parser.Feed(sample);
  const bool cut = !whole;
  if (cut && parser.InQuotes()) {
    // The sample ends inside a quoted field that the rest of the text closes: judge the records before it.
  } else {
    parser.Finish();
  }
  if (cut && !counts.Counts.empty()) counts.Counts.pop_back();
  TScore score;
  score.Irregular = parser.Irregularities();
  std::map<int, int> frequency;
  for (int fields : counts.Counts) ++frequency[fields];
  for (const auto& [fields, records] : frequency) {
    if (records > score.Consistent || (records == score.Consistent && fields > score.Fields)) {
      score.Consistent = records;
      score.Fields = fields;
    }
  }
  return score;
}

// Quotes written after a backslash in the middle of a field (\" not followed by the delimiter or a line
// break): what backslash escaping writes, and what a quoted Windows path ending in a backslash does not.
int EscapedQuotes(std::string_view sample, char delimiter) {
  int count = 0;
  for (size_t i = 1; i + 1 < sample.size(); ++i) {
    if (sample[i] != '"' || sample[i - 1] != '\\') continue;
    const char next = sample[i + 1];
    if (next != delimiter && next != '\r' && next != '\n') ++count;
  }
  return count;
}

bool NotWorse(const TScore& score, const TScore& than) {
  return score.Irregular <= than.Irregular && score.Consistent >= than.Consistent;
}

}  // namespace

TDelimitedDialect SniffDialect(std::string_view sample, bool whole, char delimiter, char fallbackDelimiter) {
  // In order of preference when two split the records equally well: a semicolon file often holds decimal
  // commas in every record, a comma file seldom a tab, pipe or semicolon in each.
  static constexpr std::array<char, 4> kCandidates = {'\t', '|', ';', ','};
  std::vector<char> candidates(kCandidates.begin(), kCandidates.end());
  if (delimiter != 0) candidates = {delimiter};  // given: only the escapes are found
  TDelimitedDialect best{delimiter != 0 ? delimiter : fallbackDelimiter, false};
  TScore bestScore;
  bool found = false;
  for (char candidate : candidates) {
    for (bool backslash : {false, true}) {
      const TDelimitedDialect dialect{candidate, backslash};
      const TScore score = Score(sample, whole, dialect);
      if (delimiter == 0 && score.Fields < 2) continue;
      // Earlier candidates win ties.
      const bool better = !found || score.Irregular < bestScore.Irregular ||
                          (score.Irregular == bestScore.Irregular && score.Consistent > bestScore.Consistent);
      if (better) {
        best = dialect;
        bestScore = score;
        found = true;
      }
    }
  }
  // Both readings split the lines alike (backslashes only before quotes inside unquoted fields, say): the
  // escaped quotes decide.
  if (!best.BackslashEscapes && EscapedQuotes(sample, best.Delimiter) > 0) {
    const TDelimitedDialect escaped{best.Delimiter, true};
    if (NotWorse(Score(sample, whole, escaped), bestScore)) best = escaped;
  }
  return best;
}

}  // namespace tabulix
