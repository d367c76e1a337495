#include "PackageReader.h"

#include <stdexcept>

#include "Exceptions.h"
#include "XmlReader.h"

namespace tabulix {

namespace {
[[noreturn]] void InvalidFile() {
  throw std::runtime_error("Invalid file.");
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// The package's own relationships belong to its root, "/".
std::string_view SourceNameForMessages(std::string_view sourcePartName) {
  return sourcePartName.empty() ? std::string_view("/") : sourcePartName;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(prefix);
}
}  // namespace

bool TRelationshipMap::Add(TRelationship relationship) {
  if (byId_.count(relationship.Id) != 0) return false;
  byId_.emplace(relationship.Id, items_.size());
  items_.push_back(std::move(relationship));
  return true;
}

const TRelationship* TRelationshipMap::Find(std::string_view id) const {
  const auto it = byId_.find(std::string(id));
  return it == byId_.end() ? nullptr : &items_[it->second];
}

TPackageReader::TPackageReader(TStream& source)
    : wrapper_(std::make_unique<TBufferedReadStream>(source)), zip_(true) {
  zip_.OpenArchive(*wrapper_);
}

TPackageReader::~TPackageReader() {
  zip_.Close();
}

std::string TPackageReader::EntryName(std::string_view partName) {
  if (!partName.empty() && partName.front() == '/') partName.remove_prefix(1);
  return std::string(partName);
}

bool TPackageReader::PartExists(std::string_view partName) const {
  return zip_.Contains(EntryName(partName));
}

std::string TPackageReader::RelationshipPartName(std::string_view sourcePartName) {
  const std::string entry = EntryName(sourcePartName);
  const size_t slash = entry.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : entry.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? entry : entry.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

std::string TPackageReader::ResolveTarget(std::string_view sourcePartName, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target);
  const std::string_view source = sourcePartName.empty() ? std::string_view("/") : sourcePartName;
  const size_t slash = source.rfind('/');
  std::string path(slash == std::string_view::npos ? std::string_view() : source.substr(0, slash));
  path += '/';
  path += target;
  for (;;) {
    const size_t up = path.find("/../");
    if (up == std::string::npos) break;
    const size_t before = up == 0 ? std::string::npos : path.rfind('/', up - 1);
    if (before == std::string::npos) {
      path.erase(0, up + 3);
    } else {
      path.erase(before, up + 3 - before);
    }
  }
  return path;
}

const TRelationshipMap& TPackageReader::GetRelationships(std::string_view sourcePartName) {
  const std::string key(sourcePartName);
  const auto cached = relationships_.find(key);
  if (cached != relationships_.end()) return *cached->second;

  auto map = std::make_unique<TRelationshipMap>();
  const std::string relsName = RelationshipPartName(sourcePartName);
  if (zip_.Contains(relsName)) {
    std::unique_ptr<TStream> stream = zip_.OpenEntry(relsName);
    TXmlReader xml(*stream);
    if (!xml.NextTag() || xml.IsEndTag() || xml.LocalName() != "Relationships") InvalidFile();
    if (!xml.IsEmptyElement()) {
      while (xml.NextTag()) {
        if (xml.IsEndTag() && xml.LocalName() == "Relationships") break;
        if (xml.LocalName() != "Relationship") InvalidFile();
        if (xml.IsEndTag()) continue;
        TRelationship rel;
        rel.Id = xml.GetAttribute("Id");
        rel.Target = xml.GetAttribute("Target");
        rel.Type = xml.GetAttribute("Type");
        rel.IsExternal = xml.GetAttribute("TargetMode") == "External";
        if (rel.Id.empty()) continue;
        const std::string id = rel.Id;
        if (!map->Add(std::move(rel)))
          throw XlsError(xlserr::kDuplicateRelationship,
                         ShortPrefix(SourceNameForMessages(sourcePartName), 100), ShortPrefix(id));
      }
    }
  }
  return *relationships_.emplace(key, std::move(map)).first->second;
}

std::vector<const TRelationship*> TPackageReader::GetRelationshipsByType(std::string_view sourcePartName,
                                                                         std::string_view type) {
  std::vector<const TRelationship*> found;
  for (const TRelationship& rel : GetRelationships(sourcePartName).Items()) {
    if (rel.Type == type && !StartsWithNoCase(rel.Target, "NULL")) found.push_back(&rel);
  }
  return found;
}

const TRelationship& TPackageReader::GetRelationshipById(std::string_view sourcePartName,
                                                         std::string_view id) {
  const TRelationship* rel = GetRelationships(sourcePartName).Find(id);
  if (rel == nullptr)
    throw XlsError(xlserr::kUnknownRelationship, ShortPrefix(SourceNameForMessages(sourcePartName), 100),
                   ShortPrefix(id));
  return *rel;
}

std::string TPackageReader::GetPackageTarget(std::string_view type) {
  const auto found = GetRelationshipsByType("", type);
  if (found.empty()) return {};
  const std::string& target = found.front()->Target;
  return !target.empty() && target.front() == '/' ? target : "/" + target;
}

void TPackageReader::LoadContentTypes() {
  std::unique_ptr<TStream> stream = zip_.OpenEntry("[Content_Types].xml");
  TXmlReader xml(*stream);
  if (!xml.NextTag() || xml.IsEndTag() || xml.LocalName() != "Types") InvalidFile();
  if (!xml.IsEmptyElement()) {
    while (xml.NextTag()) {
      const std::string_view local = xml.LocalName();
      if (xml.IsEndTag()) {
        if (local == "Types") break;
        if (local == "Default" || local == "Override") continue;
        InvalidFile();
      }
      if (local == "Default") {
        defaults_[Lower(xml.GetAttribute("Extension"))] = std::string(xml.GetAttribute("ContentType"));
      } else if (local == "Override") {
        std::string name(xml.GetAttribute("PartName"));
        if (name.empty() || name.front() != '/') name = '/' + name;
        overrides_[Lower(name)] = std::string(xml.GetAttribute("ContentType"));
      } else {
        InvalidFile();
      }
    }
  }
  contentTypesLoaded_ = true;
}

std::string TPackageReader::ContentTypeOf(const std::string& partName) const {
  const auto over = overrides_.find(Lower(partName));
  if (over != overrides_.end()) return over->second;
  const size_t slash = partName.rfind('/');
  const std::string_view file = std::string_view(partName).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = file.rfind('.');
  const std::string extension = dot == std::string_view::npos ? std::string() : Lower(file.substr(dot + 1));
  const auto def = defaults_.find(extension);
  if (def != defaults_.end()) return def->second;
  throw std::runtime_error("File doesn't have a valid content-type");
}

std::unique_ptr<TPackagePartReader> TPackageReader::GetPart(std::string_view partName) {
  if (!contentTypesLoaded_) LoadContentTypes();
  const std::string entry = EntryName(partName);
  if (!zip_.Contains(entry)) return nullptr;
  auto part = std::make_unique<TPackagePartReader>();
  part->Name = "/" + entry;
  part->ContentType = ContentTypeOf(part->Name);
  part->Relationships = &GetRelationships(part->Name);
  part->Stream = zip_.OpenEntry(entry);
  return part;
}

}  // namespace tabulix
