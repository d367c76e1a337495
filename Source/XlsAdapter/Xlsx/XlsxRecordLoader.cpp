/*
 * Fills a workbook's global records from an Open XML package: sheet list, defined names, styles
 * and shared strings, then, for a full load, the sheets themselves. ReadPackage and
 * ReadPackageGlobals are the two ways in, and both run ReadGlobalParts first. The part readers
 * share one forward-moving reader_, so an element's attributes are read before its children, and
 * each callback takes its element to its end before it returns. Results go to globals_ in document
 * order, because formats, fonts, styles and strings refer to one another by position.
 */
#include "XlsxRecordLoader.h"

#include <algorithm>
#include <cmath>
#include <concepts>

#include "Exceptions.h"
#include "FormulaTextParser.h"
#include "XlsxWalk.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

// The external sheet list of the globals, when the globals keep one (the formula text writer reads it
// there).
template <typename TGlobals>
TExternSheetTable* ExternSheetsOf(TGlobals& globals) {
  // The test has to depend on a template parameter: in an ordinary function a missing ExternSheets
  // member would be a compile error instead of choosing the other branch.
  if constexpr (requires {
                  { &globals.ExternSheets } -> std::convertible_to<TExternSheetTable*>;
                }) {
    return &globals.ExternSheets;
  } else {
    // Null tells the constructor to make a table of its own.
    return nullptr;
  }
}

}  // namespace

// externSheets_ must point to a table before parserNames_ is built, since the parser names are
// given a reference to it. Either the globals hold that table or ownExternSheets_ does.
TXlsxRecordLoader::TXlsxRecordLoader(TOpenXmlReader& reader, TWorkbook& workbook, TXlsxLoadOptions options)
    : reader_(reader), workbook_(workbook), globals_(workbook.Globals), options_(options) {
  externSheets_ = ExternSheetsOf(globals_);
  if (externSheets_ == nullptr) {
    ownExternSheets_ = std::make_unique<TExternSheetTable>();
    externSheets_ = ownExternSheets_.get();
  }
  parserNames_ = std::make_unique<TWorkbookParserNames>(globals_, *externSheets_);
}

TXlsxRecordLoader::~TXlsxRecordLoader() = default;

// Full load: the sheets follow the global parts because their cells refer to styles and shared
// strings by number. The string table's load index is dropped only after the last sheet has been
// read.
void TXlsxRecordLoader::ReadPackage() {
  ReadGlobalParts();
  for (size_t i = 0; i < globals_.BoundSheets.size(); ++i) ReadSheet(globals_.BoundSheets[i].RelationshipId);
  globals_.SST.DropLoadIndex();
}

// Load for virtual mode: the sheets' cells are not read here. Each entry of BoundSheets gets an
// empty worksheet at the same index, so a sheet number means the same in both lists. Unlike
// ReadPackage, this leaves the string table's load index in place.
void TXlsxRecordLoader::ReadPackageGlobals() {
  ReadGlobalParts();
  CheckSheetParts();
  for (size_t i = 0; i < globals_.BoundSheets.size(); ++i)
    workbook_.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &globals_));
}

// The order matters. Names are converted once the whole workbook part is read, so a formula may
// mention a name defined further down. Styles come before shared strings because rich strings may
// append fonts to globals_.Fonts; done earlier, that would shift the positions the formats' fontId
// values count on. A workbook without sheets is refused even when recovery is on.
void TXlsxRecordLoader::ReadGlobalParts() {
  ReadWorkbookPart();
  ConvertDefinedNames();
  ReadStyles();
  globals_.EnsureMinimumContent();
  if (globals_.BoundSheets.empty()) throw XlsError(xlserr::kFileInvalid);
  globals_.CheckSheetNamesUnique();
  ReadSharedStrings();
}

// ---- Workbook part

void TXlsxRecordLoader::ReadWorkbookPart() {
  macroEnabled_ = reader_.OpenWorkbookPart().IsMacroEnabled;
  while (reader_.NextTag()) {
    // End tags and anything outside the root are passed over; the break below ends the search
    // after the first workbook element.
    if (reader_.IsEndTag() || reader_.ElementName() != "workbook") continue;
    ElementLoop(reader_, [this] {
      switch (reader_.ElementNameHash()) {
        case OpenXmlNameHash("sheets"):
          ReadSheetEntries();
          return;
        case OpenXmlNameHash("workbookPr"):
          globals_.Dates1904 = reader_.GetAttributeBool("date1904", false);
          reader_.SkipElement();
          return;
        case OpenXmlNameHash("bookViews"):
          ElementLoop(reader_, [this] {
            if (reader_.ElementName() == "workbookView")
              ReadWorkbookView();
            else
              reader_.SkipElement();
          });
          return;
        case OpenXmlNameHash("definedNames"):
          ReadDefinedNames();
          return;
        case OpenXmlNameHash("calcPr"):
          reader_.GetAttributeInt("calcId", 0);
          reader_.GetAttributeBool("iterate", false);
          reader_.GetAttributeInt("iterateCount", 100);
          reader_.GetAttributeDouble("iterateDelta", 0.001);
          globals_.FullCalcOnLoad = reader_.GetAttributeBool("fullCalcOnLoad", false);
          reader_.SkipElement();
          return;
        default:  // external references, protection, versions, pivot caches, extensions: no cell values
          reader_.SkipElement();
          return;
      }
    });
    break;
  }
}

void TXlsxRecordLoader::ReadSheetEntries() {
  ElementLoop(reader_, [this] {
    if (reader_.ElementName() != "sheet") {
      reader_.SkipElement();
      return;
    }
    TBoundSheetRecord entry;
    const std::string_view state = reader_.GetAttribute("state");
    // A missing or unknown state counts as visible.
    entry.Visibility = state == "hidden"       ? TSheetVisibility::Hidden
                       : state == "veryHidden" ? TSheetVisibility::VeryHidden
                                               : TSheetVisibility::Visible;
    // Pushed once per sheet element, in step with BoundSheets, so the same index serves both
    // lists.
    sheetIds_.push_back(ParseInt32(reader_.GetAttribute("sheetId")));
    entry.Name.assign(reader_.GetAttribute("name"));
    entry.RelationshipId.assign(reader_.GetRelAttribute("id"));
    globals_.BoundSheets.push_back(std::move(entry));
    reader_.FinishElement();
  });
}

void TXlsxRecordLoader::ReadWorkbookView() {
  TWindow1Record window;
  window.ActiveSheet = reader_.GetAttributeInt("activeTab", 0);
  window.FirstVisibleTab = reader_.GetAttributeInt("firstSheet", 0);
  reader_.GetAttributeInt("xWindow", 0);
  reader_.GetAttributeInt("yWindow", 0);
  reader_.GetAttributeInt("windowWidth", 0);
  reader_.GetAttributeInt("windowHeight", 0);
  reader_.GetAttributeInt("tabRatio", 600);
  reader_.GetAttributeBool("minimized", false);
  reader_.GetAttributeBool("showHorizontalScroll", true);
  reader_.GetAttributeBool("showVerticalScroll", true);
  reader_.GetAttributeBool("showSheetTabs", true);
  reader_.GetAttributeBool("autoFilterDateGrouping", true);
  globals_.Windows.push_back(std::move(window));
  reader_.SkipElement();
}

void TXlsxRecordLoader::ReadDefinedNames() {
  ElementLoop(reader_, [this] {
    if (reader_.ElementName() != "definedName") {
      reader_.SkipElement();
      return;
    }
    TNameRecord name;
    name.Name.assign(reader_.GetAttribute("name"));
    // localSheetId is a zero-based sheet position, so 0 is a real sheet and -1 has to stand for a
    // name that belongs to the whole workbook.
    name.SheetIndex = reader_.GetAttributeInt("localSheetId", -1);
    // The flags combine: a name that is both hidden and a function gets 0x0001 | 0x0002 = 0x0003.
    if (reader_.GetAttributeBool("hidden", false)) name.Options |= 0x0001;
    if (reader_.GetAttributeBool("function", false)) name.Options |= 0x0002;
    if (reader_.GetAttributeBool("vbProcedure", false)) name.Options |= 0x0004;
    if (reader_.IsEmptyElement())
      reader_.SkipElement();
    else
      name.FormulaText = reader_.ReadElementText();
    globals_.Names.push_back(std::move(name));
    // ConvertDefinedNames checks the entries from 0 up to this count, which relies on the names
    // read here being the first in globals_.Names.
    ++definedNameCount_;
  });
}

// Defined names hold formulas; one that cannot be read becomes a single error unless the workbook object
// asks for the failure (error action 0x08 with recovery off).
void TXlsxRecordLoader::ConvertDefinedNames() {
  for (size_t i = 0; i < definedNameCount_; ++i) {
    // Works on a copy, so removing a leading '=' for the parser leaves the stored text as it was
    // read.
    std::string text = globals_.Names[i].FormulaText;
    if (!text.empty() && text[0] == '=') text.erase(0, 1);
    if (text.empty()) continue;
    try {
      // Only a check: the result is not kept, and a formula that parses keeps its text unchanged.
      TFormulaTextParser::Parse(text, 0, 0, parserNames_.get());
    } catch (const ETabulixException&) {
      if (!options_.Recovery && (options_.ErrorActions & 0x08) != 0) throw;
      globals_.Names[i].FormulaText = "#REF!";
    }
  }
}

// ---- Styles part

void TXlsxRecordLoader::ReadStyles() {
  // When there is no styles part to open, no fonts or formats are added here; EnsureMinimumContent
  // runs right after this method.
  if (!reader_.OpenWorkbookRelatedPart(nsStylesRel, nsSpreadsheetMain)) return;
  while (reader_.NextTag()) {
    if (reader_.IsEndTag() || reader_.ElementName() != "styleSheet") continue;
    ElementLoop(reader_, [this] {
      switch (reader_.ElementNameHash()) {
        case OpenXmlNameHash("numFmts"):
          ReadNumberFormats();
          return;
        case OpenXmlNameHash("fonts"):
          ReadFonts();
          return;
        case OpenXmlNameHash("cellStyleXfs"):
          ReadFormats(true);
          return;
        case OpenXmlNameHash("cellXfs"):
          ReadFormats(false);
          return;
        case OpenXmlNameHash("cellStyles"):
          ReadCellStyles();
          return;
        default:  // fills, borders, differential formats, colours, table styles, extensions
          reader_.SkipElement();
          return;
      }
    });
    break;
  }
}

void TXlsxRecordLoader::ReadNumberFormats() {
  ElementLoop(reader_, [this] {
    if (reader_.ElementName() != "numFmt") {
      reader_.SkipElement();
      return;
    }
    std::string code(reader_.GetAttribute("formatCode"));
    const int id = reader_.GetAttributeInt("numFmtId", -1);
    // The length is counted in bytes: 255 pass, 256 are refused. With recovery on, a longer code
    // is kept whole.
    if (code.size() >= 256 && !options_.Recovery) throw XlsError(xlserr::kFormatTooLong, code);
    // A missing numFmtId reads as -1 and is refused even with recovery on, as formats refer to the
    // code by this number.
    if (id < 0) throw XlsError(xlserr::kFormatWithoutId);
    globals_.Formats.Add(id, std::move(code));
    reader_.FinishElement();
  });
}

// Serves both the fonts of the styles part, which use "name", and the properties of rich text
// runs, which use "rFont". The name starts out empty so that callers can tell when none was given:
// ReadFonts then puts in the default name, while ReadRichString stores no run.
TFont TXlsxRecordLoader::ReadFont() {
  TFont font;
  font.Name.clear();
  ElementLoop(reader_, [this, &font] {
    switch (reader_.ElementNameHash()) {
      case OpenXmlNameHash("name"):
      case OpenXmlNameHash("rFont"):
        font.Name.assign(reader_.GetAttribute("val"));
        break;
      case OpenXmlNameHash("sz"):
        // Sizes are kept in twentieths of a point: 10.5 becomes 210. The clamp comes before
        // rounding so that the result fits an int.
        font.Size20 =
            static_cast<int>(std::lround(std::clamp(reader_.GetAttributeDouble("val", 10) * 20, -2e9, 2e9)));
        break;
      case OpenXmlNameHash("b"):
        // The element alone switches the property on: a bare b element gives 700, and val="0"
        // gives 400.
        font.Weight = reader_.GetAttributeBool("val", true) ? 700 : 400;
        break;
      case OpenXmlNameHash("i"):
        font.Italic = reader_.GetAttributeBool("val", true);
        break;
      case OpenXmlNameHash("strike"):
        font.StrikeOut = reader_.GetAttributeBool("val", true);
        break;
      case OpenXmlNameHash("u"): {
        const std::string_view u = reader_.GetAttribute("val");
        // A missing val means a single underline; unlisted values such as "singleAccounting" also
        // count as 1.
        font.Underline = u.empty() || u == "single" ? 1 : u == "double" ? 2 : u == "none" ? 0 : 1;
        break;
      }
      case OpenXmlNameHash("vertAlign"): {
        const std::string_view v = reader_.GetAttribute("val");
        font.Script = v == "superscript" ? 1 : v == "subscript" ? 2 : 0;
        break;
      }
      case OpenXmlNameHash("family"):
        font.Family = reader_.GetAttributeInt("val", 0);
        break;
      case OpenXmlNameHash("charset"):
        font.CharSet = reader_.GetAttributeInt("val", 0);
        break;
      default:
        break;
    }
    reader_.SkipElement();
  });
  return font;
}

void TXlsxRecordLoader::ReadFonts() {
  ElementLoop(reader_, [this] {
    if (reader_.ElementName() != "font") {
      reader_.SkipElement();
      return;
    }
    TFont font = ReadFont();
    // A font without a name still takes its place in the list; leaving it out would shift every
    // later fontId.
    if (font.Name.empty()) font.Name = TFont().Name;
    globals_.Fonts.push_back(std::move(font));
  });
}

void TXlsxRecordLoader::ReadFormats(bool styleFormats) {
  ElementLoop(reader_, [this, styleFormats] {
    if (reader_.LocalName() != "xf") {
      reader_.SkipElement();
      return;
    }
    TXFRecord xf;
    xf.IsStyle = styleFormats;
    xf.Format = reader_.GetAttributeInt("numFmtId", 0);
    // Font numbers are 16-bit, as in the binary records; anything else is damage.
    const int font = reader_.GetAttributeInt("fontId", 0);
    if (font < 0 || font > 0xFFFF) throw XlsError(xlserr::kFileInvalid);
    // So fontId 3 stays 3 and fontId 4 becomes 5, the same numbering FontNumberFor returns.
    xf.Font = font >= 4 ? font + 1 : font;  // format font numbers leave out 4
    reader_.GetAttributeInt("fillId", 0);
    reader_.GetAttributeInt("borderId", 0);
    xf.Parent = styleFormats ? 0 : reader_.GetAttributeInt("xfId", 0);
    // Attribute-group flags in the binary convention: a style format says which groups it defines, a cell
    // format which ones it does not take from its style.
    static constexpr std::string_view kApply[] = {"applyNumberFormat", "applyFont",      "applyFill",
                                                  "applyBorder",       "applyAlignment", "applyProtection"};
    // Bit i stands for kApply[i]. A cell format with only applyFont="1" gets every bit but bit 1,
    // 0x3D; a style format with no apply attributes gets all six, 0x3F.
    uint8_t flags = 0;
    for (size_t i = 0; i < std::size(kApply); ++i) {
      const bool set = styleFormats ? reader_.GetAttributeBool(kApply[i], true)
                                    : !reader_.GetAttributeBool(kApply[i], false);
      if (set) flags |= static_cast<uint8_t>(1u << i);
    }
    xf.Rest.push_back(flags);
    reader_.SkipElement();  // alignment and protection do not change values
    (styleFormats ? globals_.StyleXF : globals_.CellXF).push_back(std::move(xf));
  });
}

void TXlsxRecordLoader::ReadCellStyles() {
  ElementLoop(reader_, [this] {
    if (reader_.ElementName() != "cellStyle") {
      reader_.SkipElement();
      return;
    }
    TStyleRecord style;
    style.Name.assign(reader_.GetAttribute("name"));
    style.XF = reader_.GetAttributeInt("xfId", 0);
    // -1 marks a style without a built-in number, as 0 is a valid one.
    style.BuiltInId = reader_.GetAttributeInt("builtinId", -1);
    reader_.GetAttributeInt("iLevel", -1);
    reader_.GetAttributeBool("hidden", false);
    reader_.GetAttributeBool("customBuiltin", false);
    globals_.Styles.push_back(std::move(style));
    reader_.SkipElement();
  });
}

// ---- Shared strings

int TXlsxRecordLoader::FontNumberFor(const TFont& font) {
  // Looks for an equal font one by one and appends the font only when none is found, so existing
  // positions never change.
  size_t index = 0;
  while (index < globals_.Fonts.size() && !(globals_.Fonts[index] == font)) ++index;
  if (index == globals_.Fonts.size()) globals_.Fonts.push_back(font);
  return index >= 4 ? static_cast<int>(index) + 1 : static_cast<int>(index);
}

// Counts UTF-16 units without converting. Continuation bytes are skipped, and a lead byte from
// 0xF0 up counts 2 for its surrogate pair: a one-byte, a two-byte and a four-byte character give 1
// + 1 + 2 = 4. The text is taken to be well-formed UTF-8.
size_t Utf16Length(std::string_view text) {
  size_t length = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) length += byte >= 0xF0 ? 2 : 1;
  }
  return length;
}

// Joins the pieces of one string and notes where each run with a typeface starts. Both outputs are
// cleared first, so a caller can reuse its buffers. Throws TCellTextTooLong when the text passes
// the byte or the UTF-16 limit.
void TXlsxRecordLoader::ReadRichString(std::string& text, std::vector<TStoredRun>& runs) {
  text.clear();
  runs.clear();
  size_t utf16Length = 0;
  // Each piece is read with what is left of the bytes a cell's text may take: memory follows the limit
  // whatever the part holds.
  auto append = [this, &text, &utf16Length]() {
    std::string_view part;
    try {
      part = reader_.ReadElementTextView(kMaxCellTextBytes - text.size());
    } catch (const EXmlTextTooLong&) {
      // Both limits end in the same exception, so callers have one type to catch.
      throw TCellTextTooLong{};
    }
    text.append(part);
    utf16Length += Utf16Length(part);
    if (utf16Length > kMaxCellTextUnits) throw TCellTextTooLong{};
  };
  ElementLoop(reader_, [&] {
    switch (reader_.SingleCharName()) {
      case 't':
        append();
        return;
      case 'r': {
        // Taken before the run's text is appended. After a plain "ab", a run "cd" with its own
        // typeface is stored with FirstChar 2.
        const size_t start = utf16Length;
        bool hasTypeface = false;
        TFont font;
        ElementLoop(reader_, [&] {
          const std::string_view local = reader_.LocalName();
          if (local == "t") {
            append();
          } else if (local == "rPr") {
            font = ReadFont();
            hasTypeface = !font.Name.empty();
          } else {
            reader_.SkipElement();
          }
        });
        // FirstChar has 16 bits, so a run that starts beyond 0xFFFF is not stored; its text is
        // kept.
        if (hasTypeface && start <= 0xFFFF) {
          const int fontNumber = FontNumberFor(font);
          runs.push_back(TStoredRun{static_cast<uint16_t>(start), static_cast<uint16_t>(fontNumber)});
        }
        return;
      }
      default:  // phonetic runs and properties never become part of the text
        reader_.SkipElement();
        return;
    }
  });
  while (!runs.empty() && runs.back().FirstChar >= utf16Length) runs.pop_back();
}

void TXlsxRecordLoader::ReadSharedStrings() {
  if (!reader_.OpenWorkbookRelatedPart(nsSharedStringsRel, nsSpreadsheetMain)) return;
  std::string text;
  std::vector<TStoredRun> runs;
  while (reader_.NextTag()) {
    if (reader_.IsEndTag() || reader_.LocalName() != "sst") continue;
    const std::string_view count = reader_.GetAttribute("uniqueCount");
    if (!count.empty()) {
      // A hint only: never reserve more than the part could possibly hold.
      const int64_t hint = ParseInt64(count);
      // A count of 16777216 or more is ignored, not cut down; the strings are still all read, only
      // without room reserved beforehand.
      if (hint > 0 && hint < (1 << 24)) globals_.SST.ReserveLoaded(static_cast<size_t>(hint));
    }
    ElementLoop(reader_, [&] {
      if (reader_.LocalName() != "si") {
        reader_.SkipElement();
        return;
      }
      try {
        ReadRichString(text, runs);
      } catch (const TCellTextTooLong&) {
        // The count of strings loaded so far is the zero-based position of the one that failed:
        // after five good strings the error carries 5.
        throw XlsError(xlserr::kSharedStringTooLong, static_cast<int64_t>(globals_.SST.LoadedCount()));
      }
      // Runs for each si element, empty or repeated texts included, because cells refer to shared
      // strings by their position in the part.
      globals_.SST.AddLoadedString(text, runs);
    });
    break;
  }
}

}  // namespace tabulix
