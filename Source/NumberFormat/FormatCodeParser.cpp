// Format codes read into sections of tokens, and the number layout of each section worked out once.
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "CompiledFormat.h"

namespace tabulix {

namespace {

// Splits a format code at its semicolons into at most four sections, each holding tokens plus the
// counts and flags of its layout. CompileFormatCode finds the cuts with SectionEnd and passes each
// piece to ReadSection, which works in two passes over one shared TSection. ReadTokens first goes
// through the characters from left to right; a resolver for dates, text or numbers then settles
// the tokens whose meaning depends on their neighbours, such as m, commas and slashes. The second
// pass needs the complete token list, because a token further on can decide the kind of the whole
// section.
constexpr std::string_view kSystemLongDate = "dddd, mmmm d, yyyy";
constexpr std::string_view kSystemTime = "h:mm:ss AM/PM";

const TDateNames kGermanNames = {
    {"Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
     "November", "Dezember"},
    {"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
    {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"}};

// Literals are split where a 'c' follows \xA9, because a hex escape takes in every hex digit after
// it and would swallow the 'c'. The 'v' in the name for February ends the escape by itself.
const TDateNames kFrenchNames = {
    {"janvier", "f\xC3\xA9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xC3\xBBt", "septembre",
     "octobre", "novembre", "d\xC3\xA9" "cembre"},
    {"janv.", "f\xC3\xA9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xC3\xBBt", "sept.", "oct.", "nov.",
     "d\xC3\xA9" "c."},
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."}};

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  // Needs at <= text.size(): the subtraction is unsigned and would wrap to a huge length beyond
  // that. ReadTokens passes positions inside the code.
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != Lower(word[i])) return false;
  return true;
}

// The bytes of the UTF-8 character starting at `at` (one byte for anything malformed).
size_t CharLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - at);
  // Stops at the first byte that does not continue the character, so a broken sequence cannot
  // swallow the format character after it: 0xC3 followed by ';' has length 1.
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return i;
  return length;
}

// The end of the section starting at `at`: the next ';' outside quotes, escapes and brackets.
size_t SectionEnd(std::string_view code, size_t at) {
  for (size_t i = at; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      // An unclosed quote takes the rest of the code. ReadTokens does the same, and the two must
      // agree on what is quoted, or sections would be cut inside text.
      if (close == std::string_view::npos) return code.size();
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skipping one byte is enough even before a multi-byte character: its remaining bytes are
      // 0x80 or above and match none of the characters tested here.
      ++i;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return code.size();
      i = close;
    } else if (c == ';') {
      return i;
    }
  }
  return code.size();
}

void AddLiteral(std::vector<TToken>& tokens, std::string_view text) {
  // Neighbouring plain text is merged into one token. The test on Char keeps out the comma tokens
  // of ReadTokens, which must stay separate until ResolveCommas has judged them.
  if (!tokens.empty() && tokens.back().Kind == TTokenKind::Literal && tokens.back().Char == 0) {
    tokens.back().Text += text;
    return;
  }
  TToken token;
  token.Text = std::string(text);
  tokens.push_back(std::move(token));
}

void AddToken(std::vector<TToken>& tokens, TTokenKind kind, char c = 0, int width = 0) {
  TToken token;
  token.Kind = kind;
  token.Char = c;
  // Width has only eight bits: without the cap, a run of 300 letters would wrap round to 44.
  token.Width = static_cast<uint8_t>(std::min(width, 255));
  tokens.push_back(std::move(token));
}

// True means the bracket was a condition and is used up. Two-character operators are tested first,
// since "<=5" would otherwise match "<" and leave "=5" as the operand.
bool ParseCondition(std::string_view inner, TCondition& condition) {
  size_t at = 0;
  if (inner.starts_with("<=")) {
    condition.Compare = TCompare::LessEqual, at = 2;
  } else if (inner.starts_with(">=")) {
    condition.Compare = TCompare::GreaterEqual, at = 2;
  } else if (inner.starts_with("<>")) {
    condition.Compare = TCompare::NotEqual, at = 2;
  } else if (inner.starts_with("<")) {
    condition.Compare = TCompare::Less, at = 1;
  } else if (inner.starts_with(">")) {
    condition.Compare = TCompare::Greater, at = 1;
  } else if (inner.starts_with("=")) {
    condition.Compare = TCompare::Equal, at = 1;
  } else {
    return false;
  }
  while (at < inner.size() && inner[at] == ' ') ++at;
  const auto parsed = std::from_chars(inner.data() + at, inner.data() + inner.size(), condition.Operand);
  // An operand that is not a number cancels the condition, but the bracket still counts as read,
  // so "[>abc]" has no effect.
  if (parsed.ec != std::errc()) condition.Compare = TCompare::None;
  return true;
}

const TDateNames* NamesOfLanguage(unsigned long lcid) {
  // The low ten bits of a Windows locale identifier hold the language and the bits above them the
  // region, so 0x407 and 0x807 both give 0x07 and share the German names.
  switch (lcid & 0x3FF) {
    case 0x07:
      return &kGermanNames;
    case 0x0C:
      return &kFrenchNames;
    default:
      return nullptr;
  }
}

// "[$€-407]": the text before the '-' is shown; the locale after it may ask for other date names or for the
// system's long date (F800) or time (F400) instead of the rest of the section.
enum class TSystemForm { None, LongDate, Time };
TSystemForm ReadLocale(std::string_view inner, std::vector<TToken>& tokens, TSection& section) {
  const size_t dash = inner.find('-');
  // The '$' is at 0, so the symbol starts at 1 and is dash - 1 long: in "$USD-409" the dash is at
  // 4 and the symbol is the three characters "USD".
  const std::string_view symbol = inner.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1);
  if (!symbol.empty()) AddLiteral(tokens, symbol);
  if (dash == std::string_view::npos) return TSystemForm::None;
  const std::string locale(inner.substr(dash + 1));
  char* end = nullptr;
  const unsigned long lcid = std::strtoul(locale.c_str(), &end, 16);
  if (end == locale.c_str()) return TSystemForm::None;
  if ((lcid & 0xFFFF) == 0xF800) return TSystemForm::LongDate;
  if ((lcid & 0xFFFF) == 0xF400) return TSystemForm::Time;
  if (const TDateNames* names = NamesOfLanguage(lcid & 0xFFFF)) section.Names = names;
  return TSystemForm::None;
}

size_t RunLength(std::string_view code, size_t at, char lower) {
  size_t end = at;
  while (end < code.size() && Lower(code[end]) == lower) ++end;
  return end - at;
}

// Declared ahead because ReadTokens calls it for a system form, while it calls ReadTokens itself.
// The recursion ends after one level, as the two system codes contain no brackets.
TSection ReadSection(std::string_view code);

// A run of one date or time letter: "yyyy", "mmm", "dd", "hh", "ss" (a month until m-as-minute is settled).
void AddDateRun(std::vector<TToken>& tokens, char letter, int width) {
  switch (letter) {
    case 'y':
      // Years have two widths: "y" becomes 2 and "yyy" becomes 4. The other letters keep their run
      // length up to a cap, so six m's count as five.
      AddToken(tokens, TTokenKind::Year, 'y', width <= 2 ? 2 : 4);
      break;
    case 'm':
      AddToken(tokens, TTokenKind::Month, 'm', std::min(width, 5));
      break;
    case 'd':
      AddToken(tokens, TTokenKind::Day, 'd', std::min(width, 4));
      break;
    case 'h':
      AddToken(tokens, TTokenKind::Hour, 'h', std::min(width, 2));
      break;
    default:
      AddToken(tokens, TTokenKind::Second, 's', std::min(width, 2));
      break;
  }
}

// Reads one bracket (condition, colour, locale, elapsed time); returns a system form that replaces the
// section.
TSystemForm ReadBracket(std::string_view inner, std::vector<TToken>& tokens, TSection& section) {
  if (inner.empty()) return TSystemForm::None;
  if (inner[0] == '$') return ReadLocale(inner, tokens, section);
  if (ParseCondition(inner, section.Condition)) return TSystemForm::None;
  const char unit = Lower(inner[0]);
  // The whole bracket must be one repeated letter. "[mm]" passes with a run of 2 out of 2;
  // "[Magenta]" has a run of 1 out of 7 and falls through as a colour.
  if ((unit == 'h' || unit == 'm' || unit == 's') && RunLength(inner, 0, unit) == inner.size()) {
    AddToken(tokens, TTokenKind::Elapsed, unit, static_cast<int>(inner.size()));
    section.Elapsed = true;
    return TSystemForm::None;
  }
  return TSystemForm::None;  // colours and other modifiers change nothing in the text
}

// Each branch moves i past what it has read. "AM/PM" is matched as a whole at its 'A', so its
// letters and slash are not taken for months and a fraction bar.
void ReadTokens(std::string_view code, TSection& section) {
  std::vector<TToken>& tokens = section.Tokens;
  for (size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char lower = Lower(c);
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) close = code.size();
      AddLiteral(tokens, code.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      if (i + 1 >= code.size()) {
        ++i;
        continue;
      }
      const size_t length = CharLength(code, i + 1);
      if (c == '\\') AddLiteral(tokens, code.substr(i + 1, length));
      // The character after '_' only stands for a gap of its own width, which becomes one space:
      // "_)" gives " ".
      if (c == '_') AddLiteral(tokens, " ");
      i += 1 + length;  // '*': the fill character has no place in text
    } else if (c == '[') {
      size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) close = code.size();
      const TSystemForm form = ReadBracket(code.substr(i + 1, close - i - 1), tokens, section);
      if (form != TSystemForm::None) {
        // The whole section is replaced, so names chosen by an earlier locale bracket are saved
        // and put back; ReadSection has filled in the English ones by then.
        const TDateNames* names = section.Names;
        section = ReadSection(form == TSystemForm::LongDate ? kSystemLongDate : kSystemTime);
        if (names) section.Names = names;
        return;
      }
      i = close + 1;
    } else if (c == '0' || c == '#' || c == '?') {
      AddToken(tokens, TTokenKind::Digit, c);
      ++i;
    } else if (c == '.') {
      AddToken(tokens, TTokenKind::DecimalPoint, '.');
      ++i;
    } else if (c == ',') {
      // A comma gets its own token, marked by Char, because whether it groups, scales or is text
      // depends on digits that may not have been read yet.
      TToken comma;
      comma.Char = ',';
      comma.Text = ",";
      tokens.push_back(std::move(comma));
      ++i;
    } else if (c == '%') {
      AddLiteral(tokens, "%");
      // Two powers of ten for each percent sign: with "0%" the value 0.25 shows as 25%.
      section.Scale += 2;
      ++i;
    } else if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      AddToken(tokens, TTokenKind::Exponent, code[i + 1]);
      i += 2;
    } else if (c == '/') {
      AddToken(tokens, TTokenKind::Slash, '/');
      ++i;
    } else if (c == '@') {
      AddToken(tokens, TTokenKind::TextValue);
      section.IsText = true;
      ++i;
    } else if (StartsWithNoCase(code, i, "General")) {
      AddToken(tokens, TTokenKind::General);
      section.HasGeneral = true;
      i += 7;
    } else if (StartsWithNoCase(code, i, "AM/PM") || StartsWithNoCase(code, i, "A/P")) {
      const size_t length = StartsWithNoCase(code, i, "AM/PM") ? 5 : 3;
      TToken token;
      token.Kind = TTokenKind::AmPm;
      token.Text = std::string(code.substr(i, length));
      tokens.push_back(std::move(token));
      section.HasTwelveHourClock = true;
      i += length;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      const size_t run = RunLength(code, i, lower);
      AddDateRun(tokens, lower, static_cast<int>(run));
      i += run;
    } else if (c >= '1' && c <= '9' && !tokens.empty() && tokens.back().Kind == TTokenKind::Slash) {
      // Digits right behind a slash, as in "# ?/16", set a fixed denominator and get no token. At
      // most six are converted, which keeps the result within int, while i skips the whole run.
      size_t end = i;
      while (end < code.size() && code[end] >= '0' && code[end] <= '9') ++end;
      int denominator = 0;
      std::from_chars(code.data() + i, code.data() + std::min(end, i + 6), denominator);
      section.FixedDenominator = denominator;
      i = end;
    } else {
      const size_t length = CharLength(code, i);
      AddLiteral(tokens, code.substr(i, length));
      i += length;
    }
  }
}

// Relies on the order of TTokenKind: everything from Year on counts as part of a date or time. A
// number kind declared after Year would turn number sections into dates.
bool IsDateToken(TTokenKind kind) {
  return kind >= TTokenKind::Year;
}

// Literal text for a token that has no meaning in the kind of section it stands in.
void MakeLiteral(TToken& token) {
  // Text is built before Char is cleared at the end, since Char holds the placeholder or exponent
  // sign to be written.
  switch (token.Kind) {
    case TTokenKind::Digit:
    case TTokenKind::DecimalPoint:
    case TTokenKind::Slash:
      token.Text = std::string(1, token.Char);
      break;
    case TTokenKind::Exponent:
      token.Text = std::string("E") + token.Char;
      break;
    default:
      break;
  }
  token.Kind = TTokenKind::Literal;
  token.Char = 0;
}

// m and mm stand for minutes right after an hour or right before a second.
void ResolveDateSection(TSection& section) {
  std::vector<TToken>& tokens = section.Tokens;
  // Finds the nearest date or time token in one direction, stepping over literals, slashes and
  // AM/PM. The index is signed so that it can drop below 0 and end the loop.
  auto neighbour = [&](size_t at, int step) -> const TToken* {
    for (long i = static_cast<long>(at) + step; i >= 0 && i < static_cast<long>(tokens.size()); i += step) {
      const TToken& token = tokens[static_cast<size_t>(i)];
      if (IsDateToken(token.Kind) && token.Kind != TTokenKind::AmPm) return &token;
    }
    return nullptr;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    TToken& token = tokens[i];
    // Longer runs are month names and not ambiguous. In "m/d/yyyy h:mm" the first m has no token
    // before it and a day after it, so it stays a month; mm follows the hour and becomes minutes.
    if (token.Kind == TTokenKind::Month && token.Width <= 2) {
      const TToken* before = neighbour(i, -1);
      const TToken* after = neighbour(i, +1);
      const bool afterHour = before && (before->Kind == TTokenKind::Hour ||
                                        (before->Kind == TTokenKind::Elapsed && before->Char == 'h'));
      const bool beforeSecond = after && (after->Kind == TTokenKind::Second ||
                                          (after->Kind == TTokenKind::Elapsed && after->Char == 's'));
      if (afterHour || beforeSecond) token.Kind = TTokenKind::Minute;
      (token.Kind == TTokenKind::Minute ? section.ShowsTime : section.ShowsDay) = true;
    } else if (token.Kind == TTokenKind::DecimalPoint && i + 1 < tokens.size() &&
               tokens[i + 1].Kind == TTokenKind::Digit && tokens[i + 1].Char == '0') {
      size_t end = i + 1;
      while (end < tokens.size() && tokens[end].Kind == TTokenKind::Digit && tokens[end].Char == '0') ++end;
      // The zeros are folded into the SubSecond token and their own tokens erased: "ss.00" leaves
      // a Second and a SubSecond of width 2. Zeros beyond the third are erased without widening
      // it.
      const int digits = static_cast<int>(std::min<size_t>(end - i - 1, 3));
      token.Kind = TTokenKind::SubSecond;
      token.Width = static_cast<uint8_t>(digits);
      token.Char = 0;
      tokens.erase(tokens.begin() + static_cast<long>(i) + 1, tokens.begin() + static_cast<long>(end));
      section.SubSecondDigits = std::max(section.SubSecondDigits, digits);
    } else if (token.Kind == TTokenKind::Year || token.Kind == TTokenKind::Month || token.Kind == TTokenKind::Day) {
      section.ShowsDay = true;
    } else if (token.Kind == TTokenKind::Hour || token.Kind == TTokenKind::Second) {
      section.ShowsTime = true;
    } else if (!IsDateToken(token.Kind) && token.Kind != TTokenKind::Literal &&
               token.Kind != TTokenKind::TextValue) {
      // Number tokens have no role in a date, so the slashes of "m/d/yyyy" end up as text here.
      MakeLiteral(token);
    }
  }
}

bool IsDigit(const TToken& token) {
  return token.Kind == TTokenKind::Digit;
}

// Commas: between digit placeholders of the whole part they group thousands; right after the last digit
// placeholder of the number they divide it by 1000 each; elsewhere they are text.
void ResolveCommas(TSection& section, size_t numberEnd) {
  std::vector<TToken>& tokens = section.Tokens;
  size_t lastDigit = 0;
  bool anyDigit = false;
  for (size_t i = 0; i < numberEnd; ++i)
    if (IsDigit(tokens[i])) lastDigit = i, anyDigit = true;
  std::vector<TToken> kept;
  bool seenDigit = false;
  bool seenPoint = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    TToken& token = tokens[i];
    if (token.Kind == TTokenKind::DecimalPoint) seenPoint = true;
    if (IsDigit(token)) seenDigit = true;
    if (token.Kind == TTokenKind::Literal && token.Char == ',' && anyDigit && i < numberEnd) {
      size_t next = i + 1;
      while (next < tokens.size() && tokens[next].Kind == TTokenKind::Literal && tokens[next].Char == ',') ++next;
      const bool digitFollows = next < tokens.size() && IsDigit(tokens[next]);
      if (seenDigit && !seenPoint && digitFollows) {
        // The flag replaces the comma token, so "#,##0" is left with four adjacent digit
        // placeholders.
        section.Grouping = true;
        continue;
      }
      if (seenDigit && i > lastDigit) {
        // In "0,," the run starts at i = 1 and next is 3, so the scale falls by 6 and 2000000
        // shows as 2. Setting i to the last comma keeps the run from being counted again.
        section.Scale -= 3 * static_cast<int>(next - i);
        i = next - 1;
        continue;
      }
    }
    if (token.Kind == TTokenKind::Literal && token.Char == ',') token.Char = 0;
    kept.push_back(std::move(token));
  }
  tokens = std::move(kept);
}

// A fraction: the digits right before the bar are the numerator, digits before them (apart by other text)
// the whole part; after the bar the denominator's digits or a fixed denominator.
bool ResolveFraction(TSection& section) {
  std::vector<TToken>& tokens = section.Tokens;
  size_t slash = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].Kind == TTokenKind::Slash) {
      slash = i;
      break;
    }
  // Both refusals come before any change to the section, because on false ResolveNumberSection
  // goes on with the same tokens as an ordinary number.
  if (slash == tokens.size() || slash == 0 || !IsDigit(tokens[slash - 1])) return false;
  bool denominatorDigits = false;
  for (size_t i = slash + 1; i < tokens.size() && IsDigit(tokens[i]); ++i) denominatorDigits = true;
  if (!denominatorDigits && section.FixedDenominator <= 0) return false;
  section.HasFraction = true;
  // Walks back over the unbroken run of digits before the bar. In "# ?/?" the bar is token 3 and
  // the run starts at 2, so the '#' at 0 belongs to the whole part.
  size_t numeratorStart = slash;
  while (numeratorStart > 0 && IsDigit(tokens[numeratorStart - 1])) --numeratorStart;
  for (size_t i = 0; i < tokens.size(); ++i) {
    TToken& token = tokens[i];
    if (token.Kind == TTokenKind::DecimalPoint) MakeLiteral(token);
    if (token.Kind == TTokenKind::Slash && i != slash) MakeLiteral(token);
    if (!IsDigit(token)) continue;
    if (i < numeratorStart) {
      token.Role = TDigitRole::Integer, ++section.IntegerDigits;
    } else if (i < slash) {
      token.Role = TDigitRole::Numerator, ++section.NumeratorDigits;
    } else {
      // Only the unbroken run of digits after the bar is the denominator; the 0 in "?/? 0" stands
      // behind a space and becomes text.
      bool right = true;
      for (size_t j = slash + 1; j < i; ++j) right = right && IsDigit(tokens[j]);
      if (right) {
        token.Role = TDigitRole::Denominator, ++section.DenominatorDigits;
      } else {
        MakeLiteral(token);
      }
    }
  }
  if (section.FixedDenominator > 0) section.DenominatorDigits = 0;
  return true;
}

void ResolveNumberSection(TSection& section) {
  std::vector<TToken>& tokens = section.Tokens;
  size_t exponent = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].Kind == TTokenKind::Exponent) {
      exponent = i;
      break;
    }
  // Commas go first, as they would break up the digit runs that ResolveFraction looks for. The
  // index is good for this call only: removing commas can shift the exponent token.
  ResolveCommas(section, exponent);
  if (ResolveFraction(section)) return;
  bool exponentSeen = false;
  bool pointSeen = false;
  // Roles follow position: "##0.0E+0" has three integer digits, one decimal and one exponent
  // digit. A repeated point becomes text, yet the digits after it still count as decimals.
  for (TToken& token : tokens) {
    switch (token.Kind) {
      case TTokenKind::Slash:
        MakeLiteral(token);
        break;
      case TTokenKind::DecimalPoint:
        if (pointSeen || exponentSeen) {
          MakeLiteral(token);
        } else {
          pointSeen = section.HasDecimalPoint = true;
        }
        break;
      case TTokenKind::Exponent:
        if (exponentSeen) {
          MakeLiteral(token);
        } else {
          exponentSeen = section.HasExponent = true;
        }
        break;
      case TTokenKind::Digit:
        if (exponentSeen) {
          token.Role = TDigitRole::Exponent, ++section.ExponentDigits;
        } else if (pointSeen) {
          token.Role = TDigitRole::Decimal, ++section.DecimalDigits;
        } else {
          token.Role = TDigitRole::Integer, ++section.IntegerDigits;
        }
        break;
      default:
        break;
    }
  }
}

TSection ReadSection(std::string_view code) {
  TSection section;
  ReadTokens(code, section);
  if (!section.Names) section.Names = &kEnglishNames;
  section.IsDate = std::any_of(section.Tokens.begin(), section.Tokens.end(),
                               [](const TToken& token) { return IsDateToken(token.Kind); });
  if (section.IsDate) {
    // A percent sign in a date is mere text and must not scale the serial number.
    section.Scale = 0;
    ResolveDateSection(section);
  } else if (section.IsText) {
    for (TToken& token : section.Tokens)
      if (token.Kind != TTokenKind::TextValue && token.Kind != TTokenKind::Literal) MakeLiteral(token);
    // Text sections do not pass through ResolveCommas, so the mark on their commas is cleared
    // here.
    for (TToken& token : section.Tokens) token.Char = token.Kind == TTokenKind::Literal ? 0 : token.Char;
  } else {
    ResolveNumberSection(section);
  }
  // No double needs more: a code of thousands of percent signs must not make thousands of digits.
  section.Scale = std::clamp(section.Scale, -700, 700);
  return section;
}

}  // namespace

// A section without a condition accepts every value. ChooseSection therefore checks for None
// itself where the sign of the value has to decide.
bool TCondition::Holds(double value) const {
  switch (Compare) {
    case TCompare::Less:
      return value < Operand;
    case TCompare::LessEqual:
      return value <= Operand;
    case TCompare::Greater:
      return value > Operand;
    case TCompare::GreaterEqual:
      return value >= Operand;
    case TCompare::Equal:
      return value == Operand;
    case TCompare::NotEqual:
      return value != Operand;
    case TCompare::None:
      return true;
  }
  return true;
}

// Adds at least one section even for an empty code, which is what lets front() and back() be used
// without a check. Anything after a fourth ';' is ignored.
TCompiledFormat CompileFormatCode(std::string_view code) {
  TCompiledFormat format;
  size_t at = 0;
  while (format.Sections.size() < 4) {
    const size_t end = SectionEnd(code, at);
    format.Sections.push_back(ReadSection(code.substr(at, end - at)));
    if (format.Sections.back().Condition.Compare != TCompare::None) format.HasConditions = true;
    // A ';' at the very end still opens an empty section: in "0;" the first section ends at 1, at
    // becomes 2, and the second is read from an empty range.
    if (end >= code.size()) break;
    at = end + 1;
  }
  const TSection& first = format.Sections.front();
  format.IsGeneral = format.Sections.size() == 1 && first.Tokens.size() == 1 &&
                     first.Tokens[0].Kind == TTokenKind::General;
  return format;
}

}  // namespace tabulix
