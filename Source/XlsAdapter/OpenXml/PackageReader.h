// The package model of an Open XML file (Open Packaging Conventions) over a ZIP archive: parts by name, the
// content-type catalogue and the relationship parts.
//
// Failures (std::runtime_error): "Invalid file." (a relationship part or the catalogue with a wrong root or
// an unexpected element), "File doesn't have a valid content-type", errors 162 (an unknown relationship id)
// and 163 (one id twice in a relationship part), which name the source part and the id, and those of the
// ZIP and XML readers (a package without a catalogue: "The zip file has no entry "[Content_Types].xml".").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Stream.h"
#include "ZipReader.h"

namespace tabulix {

struct TRelationship {
  std::string Id;
  std::string Target;  // as written
  std::string Type;
  bool IsExternal = false;
};

// The relationships of one source part, in document order, with an index by id (case-sensitive).
class TRelationshipMap {
 public:
  bool Add(TRelationship relationship);  // false, changing nothing, for an id already present
  const TRelationship* Find(std::string_view id) const;
  const std::vector<TRelationship>& Items() const { return items_; }

 private:
  std::vector<TRelationship> items_;
  std::unordered_map<std::string, size_t> byId_;
};

// One opened part. The stream is owned; the relationship map belongs to the package reader's cache.
struct TPackagePartReader {
  std::unique_ptr<TStream> Stream;
  std::string Name;  // with a leading "/"
  std::string ContentType;
  const TRelationshipMap* Relationships = nullptr;
};

class TPackageReader {
 public:
  // Opens the ZIP archive over source ("Invalid zip file." when it is none). The source is borrowed, must
  // outlive the reader and must not be moved by others meanwhile; it may be any seekable stream, for example
  // a decrypted package.
  explicit TPackageReader(TStream& source);
  ~TPackageReader();

  bool PartExists(std::string_view partName) const;
  // The part with its content type and relationships; null when the archive has no such entry.
  std::unique_ptr<TPackagePartReader> GetPart(std::string_view partName);
  // The relationships of a part; the empty name means the package. Read once and cached.
  const TRelationshipMap& GetRelationships(std::string_view sourcePartName);
  // Relationships of that exact type in document order, leaving out those whose target starts with "NULL".
  std::vector<const TRelationship*> GetRelationshipsByType(std::string_view sourcePartName,
                                                           std::string_view type);
  const TRelationship& GetRelationshipById(std::string_view sourcePartName, std::string_view id);
  // Target of the first package relationship of that type, with a leading "/"; empty when there is none.
  std::string GetPackageTarget(std::string_view type);

  // "/xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
  static std::string RelationshipPartName(std::string_view sourcePartName);
  // A target relative to the source part's folder made absolute; "/../" removes the segment before it.
  static std::string ResolveTarget(std::string_view sourcePartName, std::string_view target);

  TZippyReader& Zip() { return zip_; }

 private:
  static std::string EntryName(std::string_view partName);
  void LoadContentTypes();
  std::string ContentTypeOf(const std::string& partName) const;

  std::unique_ptr<TStream> wrapper_;
  TZippyReader zip_;
  bool contentTypesLoaded_ = false;
  std::unordered_map<std::string, std::string> defaults_;   // lower-case extension -> type
  std::unordered_map<std::string, std::string> overrides_;  // lower-case part name -> type
  std::unordered_map<std::string, std::unique_ptr<TRelationshipMap>> relationships_;
};

}  // namespace tabulix
