// A worksheet's cells read ahead on a second thread against the same cells read directly: the input is the
// content of "sheetData", placed in a sheet part big enough to be read ahead when deflated, at an offset its
// first two bytes choose, so that the ends of the pieces it is read in fall anywhere in it. The same part
// stored is read without the thread. Both must give the same cells, or fail with the same message.
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "Stream.h"
#include "XlsFile.h"
#include "ZipBuilder.h"

namespace {

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string Package(const std::string& sheet, bool deflated) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<ziptest::TEntry> entries = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
       "Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></"
       "Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml",
       std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + rel +
           "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml",
       std::string("<sst xmlns=\"") + kMain + "\"><si><t>a</t></si><si><t>b</t></si></sst>"},
  };
  ziptest::TEntry part{"xl/worksheets/sheet1.xml", sheet};
  part.Method = deflated ? 8 : 0;
  part.DeflateLevel = 0;
  entries.push_back(part);
  return ziptest::BuildZip(entries);
}

// Every cell of the first sheet as text, or the failure.
std::string Cells(const std::string& package) {
  std::string out;
  try {
    tabulix::TMemoryStream stream(package);
    tabulix::TXlsFile file;
    file.Open(stream, tabulix::TFileFormats::Xlsx);
    for (int row = file.NextRowWithCells(1); row <= file.RowCount(); row = file.NextRowWithCells(row + 1)) {
      out += "\n" + std::to_string(row) + ":";
      for (int index = 1; index <= file.CellCountInRow(row); ++index) {
        int xf = -1;
        const tabulix::TCellValue value = file.GetCellValueIndexed(row, index, xf);
        char number[40];
        std::snprintf(number, sizeof number, "%a", value.Number);
        out += " " + std::to_string(file.ColFromIndex(row, index)) + "/" + std::to_string(xf) + "/" +
               std::to_string(static_cast<int>(value.Kind)) + "/" + number + "/" + value.Text.Value;
      }
    }
  } catch (const std::exception& e) {
    out += std::string("\nfailed: ") + e.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t offset = (data[0] | data[1] << 8) * 5u;  // up to about 320K characters before the input
  // Text for padding, which the reader passes over fastest.
  std::string sheet =
      std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + std::string(40000 + offset, 'p');
  sheet.append(reinterpret_cast<const char*>(data + 2), size - 2);
  sheet += "</sheetData></worksheet>" + std::string(300000, 'p');
  if (Cells(Package(sheet, true)) != Cells(Package(sheet, false))) __builtin_trap();
  return 0;
}
