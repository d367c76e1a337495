#include "MappingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace xlimport {

using nlohmann::json;

namespace {
constexpr const char* kOnError = "onError";
constexpr const char* kMaxRejects = "maxRejects";
constexpr const char* kText = "text";
constexpr const char* kDisplayedFields = "displayedFields";
}  // namespace

void SaveMappingFile(const std::string& fileName, const TStringGrid& mapping,
                     const std::optional<TMappingOptions>& options) {
  json root = json::array();
  for (int r = 1; r < mapping.RowCount(); ++r) {
    json row = json::array();
    for (int c = 0; c < mapping.ColCount(); ++c) row.push_back(mapping.Cell(c, r));
    root.push_back(std::move(row));
  }
  if (options) {
    json object{{kOnError, options->OnError == TErrorPolicy::Skip ? "skip" : "stop"},
                {kMaxRejects, options->MaxRejects}};
    if (options->Text == TTextMode::Displayed) object[kText] = "displayed";
    if (!options->DisplayedFields.empty()) object[kDisplayedFields] = options->DisplayedFields;
    root.push_back(std::move(object));
  }
  const std::string text = root.dump();  // compact: no blanks or line breaks between tokens
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot write file \"" + fileName + "\". " + std::strerror(errno));
}

namespace {
std::string ItemText(const json& item) {
  switch (item.type()) {
    case json::value_t::string:
      return item.get<std::string>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
    case json::value_t::boolean:
      return item.dump();
    default:
      throw std::runtime_error(std::string("Invalid class typecast: a mapping item is ") + item.type_name() +
                               ", not a text");
  }
}

// The trailing options object; unknown keys are left for later versions.
TMappingOptions ReadOptions(const json& object) {
  TMappingOptions options;
  if (const auto onError = object.find(kOnError); onError != object.end()) {
    if (*onError == "stop") {
      options.OnError = TErrorPolicy::Stop;
    } else if (*onError == "skip") {
      options.OnError = TErrorPolicy::Skip;
    } else {
      throw std::runtime_error("Invalid mapping file option: onError is " + onError->dump() +
                               ", not \"stop\" or \"skip\"");
    }
  }
  if (const auto maxRejects = object.find(kMaxRejects); maxRejects != object.end()) {
    if (maxRejects->is_number_unsigned()) {
      options.MaxRejects = maxRejects->get<std::size_t>();
    } else if (maxRejects->is_number_integer() && maxRejects->get<long long>() >= 0) {
      options.MaxRejects = static_cast<std::size_t>(maxRejects->get<long long>());
    } else {
      throw std::runtime_error("Invalid mapping file option: maxRejects is " + maxRejects->dump() +
                               ", not a whole number of 0 or more");
    }
  }
  if (const auto text = object.find(kText); text != object.end()) {
    if (*text == "value") {
      options.Text = TTextMode::Value;
    } else if (*text == "displayed") {
      options.Text = TTextMode::Displayed;
    } else {
      throw std::runtime_error("Invalid mapping file option: text is " + text->dump() +
                               ", not \"value\" or \"displayed\"");
    }
  }
  if (const auto fields = object.find(kDisplayedFields); fields != object.end()) {
    const auto isName = [](const json& item) { return item.is_string(); };
    if (!fields->is_array() || !std::all_of(fields->begin(), fields->end(), isName))
      throw std::runtime_error("Invalid mapping file option: displayedFields is " + fields->dump() +
                               ", not an array of field names");
    options.DisplayedFields = fields->get<std::vector<std::string>>();
  }
  return options;
}
}  // namespace

std::optional<TMappingFileContent> LoadMappingFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;

  const json root = json::parse(text);  // json::parse_error names the place where the text stops being JSON
  if (!root.is_array())
    throw EMappingFileError(std::string("Invalid class typecast: the mapping file's root is ") +
                                root.type_name() + ", not an array",
                            {}, 0);
  const bool hasOptions = !root.empty() && root.back().is_object();
  const size_t rowCount = root.size() - (hasOptions ? 1 : 0);
  TMappingFileContent content;
  content.Rows.reserve(rowCount);
  for (size_t i = 0; i < rowCount; ++i) {
    const json& element = root[i];
    if (element.is_null()) {
      content.Rows.emplace_back(std::nullopt);
      continue;
    }
    if (!element.is_array())
      throw EMappingFileError(
          std::string("Invalid class typecast: a mapping row is ") + element.type_name() + ", not an array",
          std::move(content), rowCount);
    std::vector<std::string> row;
    row.reserve(element.size());
    try {
      for (const json& item : element) row.push_back(ItemText(item));
    } catch (const std::runtime_error& e) {
      content.Rows.emplace_back(std::move(row));
      throw EMappingFileError(e.what(), std::move(content), rowCount);
    }
    content.Rows.emplace_back(std::move(row));
  }
  if (hasOptions) {
    try {
      content.Options = ReadOptions(root.back());
    } catch (const std::runtime_error& e) {
      throw EMappingFileError(e.what(), std::move(content), rowCount);
    }
  }
  return content;
}

}  // namespace xlimport
