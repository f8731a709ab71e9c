#include "engine/platform/JsonLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"

namespace qf::platform {

bool AppendJsonLine(const std::filesystem::path& file, const nlohmann::ordered_json& value, std::string* error) {
  std::string line;
  try {
    line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    replay::Mix(line);
  } catch (const std::exception& e) {
    if (error) *error = std::string("cannot write a record line: ") + e.what();
    return false;
  }
  // A planted symbolic link is never followed (O_NOFOLLOW), nor is anything but the user's own
  // regular file written or chmod-ed.
  auto open = [&]() { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600); };
  int fd = open();
  auto refuse = [&](const std::string& why) {
    if (error) *error = "cannot open " + file.string() + ": " + why;
    if (fd >= 0) ::close(fd);
    return false;
  };
  if (fd < 0) return refuse(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return refuse("not a regular file");
  if (sb.st_uid != ::geteuid()) return refuse("it belongs to another user");
  if (sb.st_size >= kMaxJsonLinesBytes) {
    // Full: it becomes the one old file kept (".1", replacing the last one) and a new one starts.
    ::close(fd);
    std::filesystem::path old = file;
    old += ".1";
    ::rename(file.c_str(), old.c_str());
    fd = open();
    if (fd < 0 || ::fstat(fd, &sb) != 0) return refuse(std::strerror(errno));
  }
  if ((sb.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = "cannot write " + file.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

void WarnOncePerKind(const std::string& message) {
  static std::mutex mu;
  static std::set<std::string> said;
  size_t first = message.find(": "), last = message.rfind(": ");
  std::string key = message.substr(0, first) + "|" + (last == std::string::npos ? message : message.substr(last + 2));
  {
    std::lock_guard lock(mu);
    if (!said.insert(key).second) return;
  }
  Log::Warning(message + " (further failures of this kind are not logged)");
}

std::vector<nlohmann::ordered_json> ReadJsonLines(const std::filesystem::path& file) {
  std::vector<nlohmann::ordered_json> out;
  auto text = ReadFile(file);
  if (!text) return out;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    auto v = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!v.is_discarded()) out.push_back(std::move(v));
  }
  return out;
}

void AppendRecord(const std::filesystem::path& file, const nlohmann::ordered_json& line, const std::string& who) {
  nlohmann::ordered_json out;
  out["time"] = replay::WallMillis();
  for (auto& [k, v] : line.items()) out[k] = v;
  std::string err;
  if (!AppendJsonLine(file, out, &err)) WarnOncePerKind(who + ": " + err);
}

}  // namespace qf::platform
