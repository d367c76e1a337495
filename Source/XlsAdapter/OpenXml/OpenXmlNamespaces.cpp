#include "OpenXmlNamespaces.h"

namespace tabulix {

TOpenXmlNamespaces::TOpenXmlNamespaces(bool strict) : strict_(strict) {
  const std::string t(kTransitionalRoot), s(kStrictRoot);
  const std::string S = strict ? s + "ooxml/spreadsheetml/" : t + "spreadsheetml/2006/";
  const std::string O = strict ? s + "ooxml/officeDocument/" : t + "officeDocument/2006/";
  const std::string D = strict ? s + "ooxml/drawingml/" : t + "drawingml/2006/";
  const std::string P = strict ? O : t + "package/2006/";
  const std::string custom = strict ? "customProperties" : "custom-properties";
  const std::string extended = strict ? "extendedProperties" : "extended-properties";
  texts_ = {
      S + "main",
      O + "relationships/officeDocument",
      O + "relationships/sharedStrings",
      O + "relationships/styles",
      O + "relationships/externalLinkPath",
      O + "relationships/image",
      std::string(),
      O + "relationships/theme",
      O + "relationships",
      D + "main",
      D + "spreadsheetDrawing",
      D + "chart",
      D + "chartDrawing",
      O + "relationships/chartUserShapes",
      O + "relationships/connections",
      O + "relationships/xmlMaps",
      O + "relationships/queryTable",
      O + extended,
      O + "relationships/" + extended,
      O + "docPropsVTypes",
      O + custom,
      O + "relationships/" + custom,
      O + "relationships/customXml",
      O + "relationships/customXmlProps",
      O + "customXmlDataProps",
      O + "customXml",
      O + "relationships/printerSettings",
      O + "relationships/pivotCacheDefinition",
      O + "relationships/pivotTable",
      S + "main",
      O + "relationships/table",
      O + "relationships/hyperlink",
      O + "relationships/comments",
      O + "relationships/drawing",
      O + "relationships/worksheet",
      O + "relationships/dialogsheet",
      O + "relationships/chartsheet",
      O + "relationships/chart",
      O + "relationships/externalLink",
      O + "relationships/oleObject",
      P + "relationships/metadata/thumbnail",
      O + "relationships/tableSingleCells",
  };
  for (int i = 0; i < kCount; ++i) {
    if (!texts_[static_cast<size_t>(i)].empty()) numbers_.emplace(texts_[static_cast<size_t>(i)], i);
  }
}

const TOpenXmlNamespaces& TOpenXmlNamespaces::Transitional() {
  static const TOpenXmlNamespaces table(false);
  return table;
}

const TOpenXmlNamespaces& TOpenXmlNamespaces::Strict() {
  static const TOpenXmlNamespaces table(true);
  return table;
}

int TOpenXmlNamespaces::Find(std::string_view text) const {
  const auto it = numbers_.find(std::string(text));
  return it == numbers_.end() ? -1 : it->second;
}

std::string TOpenXmlNamespaces::ToOther(std::string_view text) const {
  const int entry = Find(text);
  if (entry < 0) return std::string(text);
  return (strict_ ? Transitional() : Strict())[entry];
}

}  // namespace tabulix
