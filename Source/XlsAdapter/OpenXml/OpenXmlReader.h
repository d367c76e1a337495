// The one reading object of the Open XML loaders: opens the package, finds the workbook part through the
// officeDocument relationship, opens parts by relationship (with a stack for reading a related part in the
// middle of another) and walks their XML with namespace-qualified element names, markup-compatibility
// processing (alternate content), typed attributes and end-tag checking.
//
// Typical use by a loader:
//   TOpenXmlReader reader(stream, options);
//   reader.OpenWorkbookPart();
//   while (reader.NextTag()) {
//     if (reader.ElementName() == "workbook") { ... element loop ... }
//   }
//   reader.OpenWorkbookPartById(sheetRelationshipId);       // each sheet, error 88 when missing
//   reader.PushRelatedPart(id, nsDrawingMain); ... reader.PopPart();
//
// Errors: XlsError 4 (no officeDocument relationship, mismatched end tag, alternate content nested more than
// 101 deep or cut short, skipping where there is no element), XlsError 88 (a needed part is missing),
// XlsError 54 (an encrypted package without a decryptor), CoreError 1 (a boolean attribute with another
// value), plus the plain failures of the package, ZIP and XML readers and the number conversions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NameHash.h"
#include "OpenXmlNamespaces.h"
#include "PackageReader.h"
#include "Stream.h"
#include "XmlReader.h"

namespace tabulix {

// Decryption of encrypted packages (compound documents holding an encrypted package). Both are optional.
struct TPackageDecryption {
  // Whether source holds an encrypted package; must leave the position as it found it. When not given, any
  // source that starts with the compound-document signature counts as one.
  std::function<bool(TStream& source)> IsEncryptedPackage;
  // The decrypted package as a seekable stream; fails (error 52) when no password fits. When not given, an
  // encrypted package fails with error 54.
  std::function<std::unique_ptr<TStream>(TStream& source)> Decrypt;
};

struct TOpenXmlOpenOptions {
  bool TryMode = false;         // report "not a package" instead of failing when the source is no ZIP archive
  std::string FileName;         // for messages
  uint8_t ErrorActions = 0x10;  // 0x10: fail when a part is missing; 0x08: fail on an unreadable name
  bool Recovery = false;
  bool RequireWorkbook = true;
  TPackageDecryption Decryption;
  // Told about a related part that is missing when missing parts are tolerated (notice 259).
  std::function<void(const std::string& message, const std::string& fileName, const std::string& partName)>
      OnMissingPart;
};

class TOpenXmlReader {
 public:
  // The package file's name for messages (empty for a stream without one).
  const std::string& FileName() const { return options_.FileName; }
  static constexpr int kMaxAlternateContentDepth = 101;

  // Opens the package over source (borrowed; it must outlive the reader). In try mode a source that does not
  // start like a ZIP archive leaves NotAPackage() true, the position unchanged and the reader unusable.
  TOpenXmlReader(TStream& source, TOpenXmlOpenOptions options);
  ~TOpenXmlReader();
  TOpenXmlReader(const TOpenXmlReader&) = delete;
  TOpenXmlReader& operator=(const TOpenXmlReader&) = delete;

  bool NotAPackage() const { return notAPackage_; }
  bool IsStrict() const { return namespaces_->IsStrict(); }
  const TOpenXmlNamespaces& Namespaces() const { return *namespaces_; }
  const std::string& Namespace(int entry) const { return (*namespaces_)[entry]; }
  const std::string& WorkbookPartName() const { return workbookPartName_; }
  TPackageReader& Package() { return *package_; }

  // ---- Opening parts. Each frees the current part first; when no part could be opened there is no current
  // reader and NextTag yields false.
  struct TWorkbookKind {
    bool IsMacroEnabled = false;
    bool IsTemplate = false;
  };
  // Error 88 when the package has no workbook part.
  TWorkbookKind OpenWorkbookPart();
  // The first workbook relationship of that type, when the archive holds its target. True when opened.
  bool OpenWorkbookRelatedPart(int typeEntry, int mainNamespaceEntry);
  bool HasWorkbookRelatedPart(int typeEntry);
  // A sheet by its relationship id from the workbook part; error 88 when the target is missing.
  void OpenWorkbookPartById(std::string_view relationshipId);
  // Through the package relationships (document properties). True when opened.
  bool OpenPackageRelatedPart(std::string_view type, std::string_view mainNamespace);
  // Saves the current part and opens the current part's relationship with that id. A missing target fails
  // with error 88 unless missing parts are tolerated (recovery on, or 0x10 not set); then false, with no
  // current reader until PopPart.
  bool PushRelatedPart(std::string_view relationshipId, int mainNamespaceEntry);
  bool PushRelatedPart(std::string_view relationshipId, std::string_view mainNamespace);
  void PopPart();

  const std::string& CurrentPartName() const;
  const std::string& CurrentContentType() const;
  // Relationships of the current part of that type (targets starting with "NULL" left out).
  std::vector<const TRelationship*> CurrentPartRelationshipsByType(int typeEntry);

  const std::string& MainNamespace() const { return mainNamespace_; }
  // A loader that reads an extension namespace for a while sets it and restores the old one afterwards.
  void SetMainNamespace(std::string_view ns) { mainNamespace_.assign(ns); }

  // ---- Walking.
  bool NextTag();
  // The namespace URI + ":" + local name, or the local name alone in the main namespace. Valid until the
  // reader moves.
  std::string_view ElementName();
  uint32_t ElementNameHash() { return OpenXmlNameHash(ElementName()); }
  std::string_view LocalName() const { return HasTag() ? xml_->LocalName() : std::string_view(); }
  std::string_view QualifiedName() const { return HasTag() ? xml_->QualifiedName() : std::string_view(); }
  char32_t SingleCharName() const { return HasTag() ? xml_->SingleCharName() : 0; }
  // True when there is no current tag (no part, or the part has ended).
  bool IsEndTag() const { return !HasTag() || xml_->IsEndTag(); }
  bool IsEmptyElement() const { return HasTag() && xml_->IsEmptyElement(); }
  std::string_view ElementNamespace();

  // False unless on an end tag; an end tag of another name fails with error 4; a matching one is passed over
  // and the result is true.
  bool IsEndTagOf(std::string_view qualifiedName);
  // As IsEndTagOf, and on the match also drops the compatibility level the root pushed.
  bool IsEndTagOfRoot(std::string_view qualifiedName);
  // Markup-compatibility level: 1 understands nothing; 2 and 3 understand some extension namespaces.
  void PushCompatibilityLevel(int level);
  void PopCompatibilityLevel();
  int CompatibilityLevel() const { return compatibilityLevels_.back(); }

  // Skips the current element with its content; error 4 when not on a start tag.
  void SkipElement();
  // The current element's outer XML, then the next tag; error 4 when not on a start tag.
  std::string ReadOuterXml();
  // For elements without children: past the element (and its end tag). Error 4 when the part ends instead.
  void FinishElement();
  // Past the end tag of the current element. Error 4 when the part ends first.
  void SkipToEnd();

  // ---- Attributes of the current tag.
  std::string_view GetAttribute(std::string_view localName);
  std::string_view GetAttribute(std::string_view localName, std::string_view namespaceUri);
  std::string_view GetRelAttribute(std::string_view localName) {
    return GetAttribute(localName, Namespace(nsRelationships));
  }
  bool HasAttribute(std::string_view localName) { return !GetAttribute(localName).empty(); }
  // All attributes of the current tag, for a caller that looks at each once (TXmlReader::Attribute).
  int AttributeCount() const { return HasTag() ? xml_->AttributeCount() : 0; }
  TXmlAttView Attribute(int index) const { return xml_->Attribute(index); }
  int32_t GetAttributeInt(std::string_view localName, int32_t defaultValue);
  bool GetAttributeBool(std::string_view localName, bool defaultValue);
  double GetAttributeDouble(std::string_view localName, double defaultValue);

  // The text of a start tag's only chain of children (TXmlReader::TryReadNestedText), as a view valid until
  // the reader moves; callers then call NextTag. None of those children can be alternate content.
  bool TryReadNestedText(std::initializer_list<std::string_view> childNames, std::string_view& text) {
    return HasTag() && xml_->TryReadNestedText(childNames, text);
  }

  // The characters after the current start tag that the XML reader's buffer holds, and the move past an
  // element's end tag found in them (TXmlReader::CharsInBufferAfterTag, SkipBufferedContent); callers then
  // call NextTag. Nothing in the skipped characters is looked at, alternate content included.
  std::string_view CharsInBufferAfterTag() const {
    return HasTag() ? xml_->CharsInBufferAfterTag() : std::string_view();
  }
  void SkipBufferedContent(size_t length) { xml_->SkipBufferedContent(length); }
  // TXmlReader::BufferedChars and SkipBufferedElements, for elements that hold no alternate content.
  std::string_view BufferedChars() const { return HasTag() ? xml_->BufferedChars() : std::string_view(); }
  void SkipBufferedElements(size_t length) { xml_->SkipBufferedElements(length); }
  void SkipBufferedToEndTag(size_t length) { xml_->SkipBufferedToEndTag(length); }
  // TXmlReader::StartReadAhead, PieceNotes and PieceNumber, for the part being read.
  bool StartReadAhead(std::unique_ptr<IXmlPieceScanner> scanner) {
    return xml_ != nullptr && xml_->StartReadAhead(std::move(scanner));
  }
  const TXmlPieceNotes* PieceNotes() const { return xml_ ? xml_->PieceNotes() : nullptr; }
  uint64_t PieceNumber() const { return xml_ ? xml_->PieceNumber() : 0; }

  // ---- Element text (standing on a start tag; afterwards on the tag after the element).
  std::string ReadElementText() { return std::string(ReadElementTextView()); }
  // maxBytes: as TXmlReader::ReadElementTextView (EXmlTextTooLong beyond it).
  std::string_view ReadElementTextView(size_t maxBytes = SIZE_MAX);
  int32_t ReadElementInt();
  double ReadElementDouble();

 private:
  struct TOpenPart {
    std::unique_ptr<TPackagePartReader> Part;  // declared first: the XML reader reads its stream
    std::unique_ptr<TXmlReader> Xml;
    std::string MainNamespace;
    bool AtEnd = false;
  };

  bool HasTag() const { return xml_ != nullptr && !atEnd_; }
  void ClosePart();
  void OpenPart(std::unique_ptr<TPackagePartReader> part, std::string_view mainNamespace);
  bool OpenRequiredPart(const std::string& partName, std::string_view mainNamespace);
  bool ProcessCompatibility(bool found);
  bool Understood(std::string_view requiredPrefixes);
  bool SkipToAlternateContentEnd();
  [[noreturn]] void MissingPart(const std::string& partName) const;

  TOpenXmlOpenOptions options_;
  bool notAPackage_ = false;
  std::unique_ptr<TStream> decrypted_;
  std::unique_ptr<TPackageReader> package_;
  const TOpenXmlNamespaces* namespaces_ = &TOpenXmlNamespaces::Transitional();
  std::string workbookPartName_;

  std::unique_ptr<TPackagePartReader> part_;
  std::unique_ptr<TXmlReader> xml_;
  std::string mainNamespace_;
  bool atEnd_ = false;
  std::vector<TOpenPart> stack_;

  int alternateContentDepth_ = 0;
  std::vector<std::string> requiredNamespaces_;
  std::vector<int> compatibilityLevels_{1};

  std::string elementName_;
};

}  // namespace tabulix
