// The namespace and relationship-type texts of Open XML packages, in the transitional and the strict flavour.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tabulix {

inline constexpr std::string_view kTransitionalRoot = "http://schemas.openxmlformats.org/";
inline constexpr std::string_view kStrictRoot = "http://purl.oclc.org/";
inline constexpr std::string_view kExtensionRoot = "http://schemas.microsoft.com/";
inline constexpr std::string_view kMarkupCompatibilityNamespace =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view kTransitionalOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kStrictOfficeDocumentType =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr std::string_view kCorePropertiesType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// Entry numbers of the namespace table.
enum TOpenXmlNs : int {
  nsSpreadsheetMain = 0,
  nsOfficeDocumentRel = 1,
  nsSharedStringsRel = 2,
  nsStylesRel = 3,
  nsExternalLinkPathRel = 4,
  nsImageRel = 5,
  nsThemeRel = 7,
  nsRelationships = 8,  // attributes such as r:id
  nsDrawingMain = 9,
  nsSpreadsheetDrawing = 10,
  nsChart = 11,
  nsChartDrawing = 12,
  nsChartUserShapesRel = 13,
  nsConnectionsRel = 14,
  nsXmlMapsRel = 15,
  nsQueryTableRel = 16,
  nsExtendedProperties = 17,
  nsExtendedPropertiesRel = 18,
  nsDocPropsVTypes = 19,
  nsCustomProperties = 20,
  nsCustomPropertiesRel = 21,
  nsCustomXmlRel = 22,
  nsCustomXmlPropsRel = 23,
  nsCustomXmlDataProps = 24,
  nsCustomXml = 25,
  nsPrinterSettingsRel = 26,
  nsPivotCacheDefinitionRel = 27,
  nsPivotTableRel = 28,
  nsSpreadsheetMainAlias = 29,
  nsTableRel = 30,
  nsHyperlinkRel = 31,
  nsCommentsRel = 32,
  nsDrawingRel = 33,
  nsWorksheetRel = 34,
  nsDialogsheetRel = 35,
  nsChartsheetRel = 36,
  nsChartRel = 37,
  nsExternalLinkRel = 38,
  nsOleObjectRel = 39,
  nsThumbnailRel = 40,
  nsTableSingleCellsRel = 41,
};

// 42 numbered texts (entry 6 is unassigned and empty). Built once; read only afterwards.
class TOpenXmlNamespaces {
 public:
  static constexpr int kCount = 42;
  static const TOpenXmlNamespaces& Transitional();
  static const TOpenXmlNamespaces& Strict();

  const std::string& operator[](int entry) const { return texts_.at(static_cast<size_t>(entry)); }
  bool IsStrict() const { return strict_; }
  // The entry number of a text, -1 when it is not in the table (a text shared by two entries gives the
  // lower).
  int Find(std::string_view text) const;
  // The same entry in the other flavour; texts not in the table come back unchanged.
  std::string ToOther(std::string_view text) const;

 private:
  explicit TOpenXmlNamespaces(bool strict);
  bool strict_;
  std::array<std::string, kCount> texts_;
  std::unordered_map<std::string, int> numbers_;
};

}  // namespace tabulix
