#include "OpenXmlReader.h"

#include <cstring>

#include "Exceptions.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

constexpr unsigned char kCompoundDocumentSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr unsigned char kZipLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};

[[noreturn]] void FileInvalid() {
  throw XlsError(xlserr::kFileInvalid);
}

// Reads up to n bytes from the source's position and goes back there.
size_t PeekBytes(TStream& source, unsigned char* out, size_t n) {
  const int64_t start = source.Position();
  size_t got = 0;
  while (got < n) {
    const size_t r = source.Read(out + got, n - got);
    if (r == 0) break;
    got += r;
  }
  source.Seek(start, TSeekOrigin::Begin);
  return got;
}

bool LooksLikeCompoundDocument(TStream& source) {
  unsigned char head[8];
  return PeekBytes(source, head, 8) == 8 && std::memcmp(head, kCompoundDocumentSignature, 8) == 0;
}

std::string Concat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

const std::vector<std::string>& UnderstoodNamespaces() {
  static const std::vector<std::string> list = {
      Concat(kExtensionRoot, "office/drawing/2010/main"),
      Concat(kExtensionRoot, "office/spreadsheetml/2009/9/main"),
      Concat(kExtensionRoot, "office/drawing/2007/8/2/chart"),
      Concat(kExtensionRoot, "office/spreadsheetml/2010/11/main"),
      Concat(kExtensionRoot, "office/drawing/2012/timeslicer"),
      Concat(kExtensionRoot, "office/webextensions/webextension/2010/11"),
      Concat(kExtensionRoot, "office/drawing/2012/slicer"),
  };
  return list;
}

}  // namespace

TOpenXmlReader::TOpenXmlReader(TStream& source, TOpenXmlOpenOptions options) : options_(std::move(options)) {
  TStream* input = &source;
  const bool encrypted = options_.Decryption.IsEncryptedPackage
                             ? options_.Decryption.IsEncryptedPackage(source)
                             : LooksLikeCompoundDocument(source);
  if (encrypted) {
    if (!options_.Decryption.Decrypt) {
      // Without a decryptor a compound document cannot be told apart from other files in try mode.
      if (options_.TryMode && !options_.Decryption.IsEncryptedPackage) {
        notAPackage_ = true;
        return;
      }
      throw XlsError(xlserr::kUnsupportedEncryption);
    }
    decrypted_ = options_.Decryption.Decrypt(source);
    input = decrypted_.get();
  }
  if (options_.TryMode) {
    unsigned char head[4];
    if (PeekBytes(*input, head, 4) < 4 || std::memcmp(head, kZipLocalSignature, 4) != 0) {
      notAPackage_ = true;
      return;
    }
  }
  package_ = std::make_unique<TPackageReader>(*input);
  workbookPartName_ = package_->GetPackageTarget(kTransitionalOfficeDocumentType);
  if (workbookPartName_.empty()) {
    workbookPartName_ = package_->GetPackageTarget(kStrictOfficeDocumentType);
    if (!workbookPartName_.empty()) namespaces_ = &TOpenXmlNamespaces::Strict();
  }
  if (workbookPartName_.empty() && options_.RequireWorkbook) FileInvalid();
  mainNamespace_ = Namespace(nsSpreadsheetMain);
}

TOpenXmlReader::~TOpenXmlReader() {
  ClosePart();
  stack_.clear();
}

// ---- Parts
// --------------------------------------------------------------------------------------------------

void TOpenXmlReader::ClosePart() {
  xml_.reset();
  part_.reset();
  atEnd_ = false;
}

void TOpenXmlReader::OpenPart(std::unique_ptr<TPackagePartReader> part, std::string_view mainNamespace) {
  ClosePart();
  mainNamespace_.assign(mainNamespace);
  if (part == nullptr) return;
  part_ = std::move(part);
  xml_ = std::make_unique<TXmlReader>(*part_->Stream);
}

void TOpenXmlReader::MissingPart(const std::string& partName) const {
  throw XlsError(xlserr::kMissingPart, options_.FileName, ShortPrefix(partName, 100));
}

// Opens a part that the file names and the loader needs. False when it is missing and that is tolerated.
bool TOpenXmlReader::OpenRequiredPart(const std::string& partName, std::string_view mainNamespace) {
  std::unique_ptr<TPackagePartReader> part = package_->GetPart(partName);
  if (part == nullptr) {
    ClosePart();
    const bool tolerate = options_.Recovery || (options_.ErrorActions & 0x10) == 0;
    if (!tolerate) MissingPart(partName);
    if (options_.OnMissingPart) {
      options_.OnMissingPart(
          std::string(XlsError(xlserr::kMissingPart, options_.FileName, ShortPrefix(partName, 100)).what()),
          options_.FileName, partName);
    }
    return false;
  }
  OpenPart(std::move(part), mainNamespace);
  return true;
}

TOpenXmlReader::TWorkbookKind TOpenXmlReader::OpenWorkbookPart() {
  std::unique_ptr<TPackagePartReader> part =
      workbookPartName_.empty() ? nullptr : package_->GetPart(workbookPartName_);
  if (part == nullptr) MissingPart(workbookPartName_);
  TWorkbookKind kind;
  const std::string& type = part->ContentType;
  kind.IsMacroEnabled = type == "application/vnd.ms-excel.sheet.macroEnabled.main+xml" ||
                        type == "application/vnd.ms-excel.template.macroEnabled.main+xml";
  kind.IsTemplate = type == "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml" ||
                    type == "application/vnd.ms-excel.template.macroEnabled.main+xml";
  OpenPart(std::move(part), Namespace(nsSpreadsheetMain));
  return kind;
}

bool TOpenXmlReader::HasWorkbookRelatedPart(int typeEntry) {
  return !package_->GetRelationshipsByType(workbookPartName_, Namespace(typeEntry)).empty();
}

bool TOpenXmlReader::OpenWorkbookRelatedPart(int typeEntry, int mainNamespaceEntry) {
  ClosePart();
  const auto found = package_->GetRelationshipsByType(workbookPartName_, Namespace(typeEntry));
  if (found.empty()) return false;
  const std::string target = TPackageReader::ResolveTarget(workbookPartName_, found.front()->Target);
  OpenPart(package_->GetPart(target), Namespace(mainNamespaceEntry));
  return xml_ != nullptr;
}

void TOpenXmlReader::OpenWorkbookPartById(std::string_view relationshipId) {
  ClosePart();
  const TRelationship& rel = package_->GetRelationshipById(workbookPartName_, relationshipId);
  const std::string target = TPackageReader::ResolveTarget(workbookPartName_, rel.Target);
  std::unique_ptr<TPackagePartReader> part = package_->GetPart(target);
  if (part == nullptr) MissingPart(target);
  OpenPart(std::move(part), Namespace(nsSpreadsheetMain));
}

bool TOpenXmlReader::OpenPackageRelatedPart(std::string_view type, std::string_view mainNamespace) {
  ClosePart();
  const std::string target = package_->GetPackageTarget(type);
  if (target.empty()) return false;
  OpenPart(package_->GetPart(target), mainNamespace);
  return xml_ != nullptr;
}

bool TOpenXmlReader::PushRelatedPart(std::string_view relationshipId, int mainNamespaceEntry) {
  return PushRelatedPart(relationshipId, std::string_view(Namespace(mainNamespaceEntry)));
}

bool TOpenXmlReader::PushRelatedPart(std::string_view relationshipId, std::string_view mainNamespace) {
  const std::string source = part_ ? part_->Name : std::string();
  const TRelationship& rel = package_->GetRelationshipById(source, relationshipId);
  const std::string target = TPackageReader::ResolveTarget(source, rel.Target);
  const std::string mainNs(mainNamespace);  // may point into the part being saved
  stack_.push_back(TOpenPart{std::move(part_), std::move(xml_), mainNamespace_, atEnd_});
  atEnd_ = false;
  return OpenRequiredPart(target, mainNs);
}

void TOpenXmlReader::PopPart() {
  if (stack_.empty()) return;
  ClosePart();
  TOpenPart& saved = stack_.back();
  part_ = std::move(saved.Part);
  xml_ = std::move(saved.Xml);
  mainNamespace_ = std::move(saved.MainNamespace);
  atEnd_ = saved.AtEnd;
  stack_.pop_back();
}

const std::string& TOpenXmlReader::CurrentPartName() const {
  static const std::string none;
  return part_ ? part_->Name : none;
}

const std::string& TOpenXmlReader::CurrentContentType() const {
  static const std::string none;
  return part_ ? part_->ContentType : none;
}

std::vector<const TRelationship*> TOpenXmlReader::CurrentPartRelationshipsByType(int typeEntry) {
  return package_->GetRelationshipsByType(CurrentPartName(), Namespace(typeEntry));
}

// ---- Walking
// ------------------------------------------------------------------------------------------------

bool TOpenXmlReader::NextTag() {
  if (!HasTag()) return false;
  return ProcessCompatibility(xml_->NextTag());
}

bool TOpenXmlReader::Understood(std::string_view requiredPrefixes) {
  // Every prefix is resolved first, so that an undeclared one fails whatever the level.
  std::vector<std::string_view> uris;
  size_t at = 0;
  while (at < requiredPrefixes.size()) {
    const size_t space = requiredPrefixes.find(' ', at);
    const size_t stop = space == std::string_view::npos ? requiredPrefixes.size() : space;
    if (stop > at) uris.push_back(xml_->NamespaceOfPrefix(requiredPrefixes.substr(at, stop - at)));
    at = stop + 1;
  }
  const int level = CompatibilityLevel();
  const auto& known = UnderstoodNamespaces();
  const size_t understood = level >= 3 ? known.size() : level == 2 ? 3 : 0;
  for (std::string_view uri : uris) {
    bool found = false;
    for (size_t i = 0; i < understood && !found; ++i) found = known[i] == uri;
    if (!found) return false;
  }
  return true;
}

// Passes over the remaining children of an alternate-content block, then its end tag; the result is that of
// the NextTag after it.
bool TOpenXmlReader::SkipToAlternateContentEnd() {
  for (;;) {
    if (xml_->IsEndTag()) {
      if (xml_->LocalName() == "AlternateContent") return xml_->NextTag();
      if (!xml_->NextTag()) FileInvalid();
    } else if (!xml_->SkipElement()) {
      FileInvalid();
    }
  }
}

bool TOpenXmlReader::ProcessCompatibility(bool found) {
  for (;;) {
    if (!found) {
      if (alternateContentDepth_ > 0) FileInvalid();  // the part ends inside an alternate-content block
      atEnd_ = true;
      return false;
    }
    const std::string_view local = xml_->LocalName();
    if (!xml_->IsEndTag() && local == "AlternateContent") {
      if (alternateContentDepth_ >= kMaxAlternateContentDepth) FileInvalid();
      if (xml_->IsEmptyElement()) {
        found = xml_->NextTag();
        continue;
      }
      found = xml_->NextTag();
      bool entered = false;
      while (!entered) {
        if (!found) FileInvalid();
        if (xml_->IsEndTag()) {
          if (xml_->LocalName() == "AlternateContent") {
            found = xml_->NextTag();  // no child entered: the block yields nothing
            break;
          }
          found = xml_->NextTag();
          continue;
        }
        const std::string_view childLocal = xml_->LocalName();
        const bool isChoice = childLocal == "Choice";
        const bool isFallback = childLocal == "Fallback";
        bool enter = false;
        if ((isChoice || isFallback) && xml_->ElementNamespace() == kMarkupCompatibilityNamespace) {
          enter = isFallback || Understood(xml_->GetAttribute("Requires"));
        }
        if (!enter) {
          found = xml_->SkipElement();
          continue;
        }
        if (xml_->IsEmptyElement()) {
          // An empty choice has no content: the rest of the block is passed over.
          found = xml_->NextTag();
          if (!found) FileInvalid();
          found = SkipToAlternateContentEnd();
          entered = true;
          break;
        }
        ++alternateContentDepth_;
        requiredNamespaces_.emplace_back(isChoice ? xml_->GetAttribute("Requires") : std::string_view());
        found = xml_->NextTag();
        entered = true;
      }
      continue;
    }
    if (alternateContentDepth_ > 0 && xml_->IsEndTag() &&
        (local == "Choice" || local == "Fallback" || local == "AlternateContent") &&
        xml_->ElementNamespace() == kMarkupCompatibilityNamespace) {
      --alternateContentDepth_;
      requiredNamespaces_.pop_back();
      if (local == "AlternateContent") {
        found = xml_->NextTag();
      } else {
        if (!xml_->NextTag()) FileInvalid();
        found = SkipToAlternateContentEnd();
      }
      continue;
    }
    return true;
  }
}

std::string_view TOpenXmlReader::ElementNamespace() {
  if (!HasTag()) return {};
  return xml_->ElementNamespace();
}

std::string_view TOpenXmlReader::ElementName() {
  if (!HasTag()) return {};
  const std::string_view ns = xml_->ElementNamespace();
  if (ns == mainNamespace_) return xml_->LocalName();
  elementName_.assign(ns);
  elementName_ += ':';
  elementName_ += xml_->LocalName();
  return elementName_;
}

bool TOpenXmlReader::IsEndTagOf(std::string_view qualifiedName) {
  if (!IsEndTag()) return false;
  if (QualifiedName() != qualifiedName) FileInvalid();
  NextTag();
  return true;
}

bool TOpenXmlReader::IsEndTagOfRoot(std::string_view qualifiedName) {
  if (!IsEndTagOf(qualifiedName)) return false;
  PopCompatibilityLevel();
  return true;
}

void TOpenXmlReader::PushCompatibilityLevel(int level) {
  compatibilityLevels_.push_back(level);
}

void TOpenXmlReader::PopCompatibilityLevel() {
  if (compatibilityLevels_.size() > 1) compatibilityLevels_.pop_back();
}

void TOpenXmlReader::SkipElement() {
  if (!HasTag() || xml_->IsEndTag()) FileInvalid();
  ProcessCompatibility(xml_->SkipElement());
}

std::string TOpenXmlReader::ReadOuterXml() {
  if (!HasTag() || xml_->IsEndTag()) FileInvalid();
  std::string outer = xml_->ReadOuterXml();
  NextTag();
  return outer;
}

void TOpenXmlReader::FinishElement() {
  const bool wasEmpty = IsEmptyElement();
  const std::string name(QualifiedName());
  if (!NextTag()) FileInvalid();
  if (!wasEmpty && IsEndTag() && QualifiedName() == name) {
    if (!NextTag()) FileInvalid();
  }
}

void TOpenXmlReader::SkipToEnd() {
  if (!HasTag()) FileInvalid();
  if (IsEmptyElement()) {
    NextTag();
    return;
  }
  const std::string name(QualifiedName());
  for (;;) {
    if (!NextTag()) FileInvalid();
    if (IsEndTag() && QualifiedName() == name) break;
  }
  NextTag();
}

// ---- Attributes and text
// ------------------------------------------------------------------------------------

std::string_view TOpenXmlReader::GetAttribute(std::string_view localName) {
  return HasTag() ? xml_->GetAttribute(localName) : std::string_view();
}

std::string_view TOpenXmlReader::GetAttribute(std::string_view localName, std::string_view namespaceUri) {
  return HasTag() ? xml_->GetAttribute(localName, namespaceUri) : std::string_view();
}

int32_t TOpenXmlReader::GetAttributeInt(std::string_view localName, int32_t defaultValue) {
  const std::string_view value = GetAttribute(localName);
  return value.empty() ? defaultValue : ParseInt32(value);
}

bool TOpenXmlReader::GetAttributeBool(std::string_view localName, bool defaultValue) {
  const std::string_view value = GetAttribute(localName);
  if (value.empty()) return defaultValue;
  if (value == "1" || value == "true" || value == "on") return true;
  if (value == "0" || value == "false" || value == "off") return false;
  throw CoreError(coreerr::kInvalidCellValue, value);
}

double TOpenXmlReader::GetAttributeDouble(std::string_view localName, double defaultValue) {
  const std::string_view value = GetAttribute(localName);
  return value.empty() ? defaultValue : ParseDouble(value);
}

std::string_view TOpenXmlReader::ReadElementTextView(size_t maxBytes) {
  if (!HasTag() || xml_->IsEndTag()) FileInvalid();
  const std::string_view text = xml_->ReadElementTextView(maxBytes);
  ProcessCompatibility(xml_->OnTag());
  return text;
}

int32_t TOpenXmlReader::ReadElementInt() {
  return ParseInt32(TrimXmlSpace(ReadElementTextView()));
}

double TOpenXmlReader::ReadElementDouble() {
  return ParseDouble(ReadElementTextView());
}

}  // namespace tabulix
