#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/platform/JsonLines.h"

namespace qf::test {

// The lines of a JSON-lines record (the SDK stand-ins' files) whose "type" is `type`, in order.
inline std::vector<nlohmann::ordered_json> LinesOfType(const std::filesystem::path& file, const std::string& type) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& l : qf::platform::ReadJsonLines(file))
    if (l.value("type", "") == type) out.push_back(std::move(l));
  return out;
}

// `key` of each of those lines: a string as it is, any other value as its JSON text.
inline std::vector<std::string> FieldOf(const std::filesystem::path& file, const std::string& type,
                                        const std::string& key) {
  std::vector<std::string> out;
  for (auto& l : LinesOfType(file, type)) out.push_back(l[key].is_string() ? l[key].get<std::string>() : l[key].dump());
  return out;
}

}  // namespace qf::test
