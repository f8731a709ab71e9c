#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qf::platform {

// Appends one JSON value as one line to a record file (the SDK stand-ins' call logs). The file is
// created private to the user (0600) and tightened to it if it was not; the line goes out in one
// write, so lines of concurrent writers never mix. A file that reached kMaxJsonLinesBytes is kept as
// FILE.1 (replacing an older one) and a new file is begun. A symbolic link or a file of another user
// is refused.
inline constexpr long kMaxJsonLinesBytes = 1 << 20;
bool AppendJsonLine(const std::filesystem::path& file, const nlohmann::ordered_json& value, std::string* error);

// A warning said once per writer and kind of failure ("analytics: cannot write ...: No space left
// on device" once, however many lines fail after it): a full disk fails every call alike.
void WarnOncePerKind(const std::string& message);

// The stand-ins' record line: {"time": ms since the epoch, then the members of `line`} appended
// to `file`; a failure is warned once per `who` and kind.
void AppendRecord(const std::filesystem::path& file, const nlohmann::ordered_json& line, const std::string& who);

// Every line of a record file that parses as JSON, in order (tests and tools read the logs back).
std::vector<nlohmann::ordered_json> ReadJsonLines(const std::filesystem::path& file);

}  // namespace qf::platform
