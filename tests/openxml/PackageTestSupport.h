// Builds small packages for tests and walks packages the way the workbook loaders do.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "OpenXmlReader.h"
#include "ZipBuilder.h"

namespace pkgtest {

inline const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* const kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

inline std::string ContentTypes(const std::string& extra = "") {
  return std::string(
             "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
             "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
             "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
             "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>") +
         extra + "</Types>";
}

inline std::string Rels(const std::vector<std::vector<std::string>>& items) {
  std::string s = std::string("<Relationships xmlns=\"") + kPackageRel + "\">";
  for (const auto& r : items) {
    s += "<Relationship Id=\"" + r[0] + "\" Type=\"" + r[1] + "\" Target=\"" + r[2] + "\"/>";
  }
  return s + "</Relationships>";
}

inline std::string RelType(const std::string& name) {
  return std::string(kRel) + "/" + name;
}

inline std::string Workbook(const std::string& sheets) {
  return std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>" + sheets +
         "</sheets></workbook>";
}

inline std::string Sheet(const std::string& sheetData) {
  return std::string("<worksheet xmlns=\"") + kMain +
         "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
         "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><sheetData>" +
         sheetData + "</sheetData></worksheet>";
}

// A package with one sheet; parts may be replaced or added through overrides (an empty text drops the part).
inline std::string Package(const std::map<std::string, std::string>& overrides = {}) {
  std::map<std::string, std::string> parts = {
      {"[Content_Types].xml", ContentTypes()},
      {"_rels/.rels", Rels({{"rId1", RelType("officeDocument"), "xl/workbook.xml"}})},
      {"xl/workbook.xml", Workbook("<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>")},
      {"xl/_rels/workbook.xml.rels", Rels({{"rId1", RelType("worksheet"), "worksheets/sheet1.xml"}})},
      {"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
  };
  for (const auto& [name, text] : overrides) {
    if (text.empty()) {
      parts.erase(name);
    } else {
      parts[name] = text;
    }
  }
  std::vector<ziptest::TEntry> entries;
  for (const auto& [name, text] : parts) entries.push_back({name, text});
  return ziptest::BuildZip(entries);
}

struct TSheetEntry {
  std::string Name, Id, State;
};

// The workbook part's sheet list, read with the element loop of the loaders.
inline std::vector<TSheetEntry> ReadSheetList(tabulix::TOpenXmlReader& reader) {
  std::vector<TSheetEntry> sheets;
  reader.OpenWorkbookPart();
  while (reader.NextTag()) {
    if (reader.ElementName() != "workbook" || reader.IsEmptyElement()) continue;
    const std::string root(reader.QualifiedName());
    reader.NextTag();
    while (!reader.IsEndTagOf(root)) {
      if (reader.ElementName() != "sheets" || reader.IsEmptyElement()) {
        reader.SkipElement();
        continue;
      }
      const std::string sheetsName(reader.QualifiedName());
      reader.NextTag();
      while (!reader.IsEndTagOf(sheetsName)) {
        if (reader.ElementName() == "sheet") {
          sheets.push_back({std::string(reader.GetAttribute("name")),
                            std::string(reader.GetRelAttribute("id")),
                            std::string(reader.GetAttribute("state"))});
          reader.FinishElement();
        } else {
          reader.SkipElement();
        }
      }
    }
  }
  return sheets;
}

// The shared strings: "t" texts of each "si", runs concatenated, phonetic runs left out.
inline std::vector<std::string> ReadSharedStrings(tabulix::TOpenXmlReader& reader) {
  std::vector<std::string> strings;
  if (!reader.OpenWorkbookRelatedPart(tabulix::nsSharedStringsRel, tabulix::nsSpreadsheetMain))
    return strings;
  while (reader.NextTag()) {
    if (reader.LocalName() != "sst" || reader.IsEmptyElement()) continue;
    const std::string root(reader.QualifiedName());
    reader.NextTag();
    while (!reader.IsEndTagOf(root)) {
      if (reader.LocalName() != "si") {
        reader.SkipElement();
        continue;
      }
      std::string text;
      if (reader.IsEmptyElement()) {
        reader.NextTag();
      } else {
        const std::string si(reader.QualifiedName());
        reader.NextTag();
        while (!reader.IsEndTagOf(si)) {
          if (reader.SingleCharName() == 't') {
            text += reader.ReadElementText();
          } else if (reader.SingleCharName() == 'r' && !reader.IsEmptyElement()) {
            const std::string run(reader.QualifiedName());
            reader.NextTag();
            while (!reader.IsEndTagOf(run)) {
              if (reader.SingleCharName() == 't') {
                text += reader.ReadElementText();
              } else {
                reader.SkipElement();
              }
            }
          } else {
            reader.SkipElement();
          }
        }
      }
      strings.push_back(text);
    }
  }
  return strings;
}

// The cells of a sheet as "ref=value" (value text of "v", or "'" and the inline string), in document order.
inline std::vector<std::string> ReadCells(tabulix::TOpenXmlReader& reader,
                                          const std::string& relationshipId) {
  std::vector<std::string> cells;
  reader.OpenWorkbookPartById(relationshipId);
  while (reader.NextTag()) {
    if (reader.ElementName() != "worksheet" || reader.IsEmptyElement()) continue;
    const std::string root(reader.QualifiedName());
    reader.PushCompatibilityLevel(3);
    reader.NextTag();
    while (!reader.IsEndTagOfRoot(root)) {
      if (reader.ElementName() != "sheetData" || reader.IsEmptyElement()) {
        reader.SkipElement();
        continue;
      }
      const std::string data(reader.QualifiedName());
      reader.NextTag();
      while (!reader.IsEndTagOf(data)) {
        if (reader.LocalName() != "row" || reader.IsEmptyElement()) {
          reader.SkipElement();
          continue;
        }
        const std::string row(reader.QualifiedName());
        reader.NextTag();
        while (!reader.IsEndTagOf(row)) {
          if (reader.SingleCharName() != 'c') {
            reader.SkipElement();
            continue;
          }
          std::string cell = std::string(reader.GetAttribute("r")) + "=";
          if (reader.IsEmptyElement()) {
            reader.NextTag();
          } else {
            const std::string c(reader.QualifiedName());
            reader.NextTag();
            while (!reader.IsEndTagOf(c)) {
              if (reader.SingleCharName() == 'v') {
                cell += reader.ReadElementText();
              } else if (reader.ElementName() == "is" && !reader.IsEmptyElement()) {
                const std::string is(reader.QualifiedName());
                cell += "'";
                reader.NextTag();
                while (!reader.IsEndTagOf(is)) {
                  if (reader.SingleCharName() == 't') {
                    cell += reader.ReadElementText();
                  } else {
                    reader.SkipElement();
                  }
                }
              } else {
                reader.SkipElement();
              }
            }
          }
          cells.push_back(cell);
        }
      }
    }
  }
  return cells;
}

}  // namespace pkgtest
