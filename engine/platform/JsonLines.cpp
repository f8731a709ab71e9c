#include "engine/platform/JsonLines.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"

namespace qf::platform {
namespace {

// Record files open for their next line, in the order opened; a few at most (a test process
// moves through many data directories).
struct OpenRecordFile {
  std::string path;
  int fd;
  dev_t dev;
  ino_t ino;
};
std::mutex gOpenMu;
std::vector<OpenRecordFile> gOpen;
constexpr size_t kOpenRecordFiles = 8;
// A forked child must not inherit the lock held by another thread (an SDK's reporting thread).
[[maybe_unused]] const bool kLinesForkSafe = [] {
#ifndef __EMSCRIPTEN__
  ::pthread_atfork([] { gOpenMu.lock(); }, [] { gOpenMu.unlock(); }, [] { gOpenMu.unlock(); });
#endif
  return true;
}();

// With gOpenMu held.
void Forget(int fd) {
  std::erase_if(gOpen, [&](const OpenRecordFile& o) { return o.fd == fd; });
  ::close(fd);
}
void Keep(const std::string& path, int fd, const struct stat& sb) {
  if (gOpen.size() >= kOpenRecordFiles) {
    ::close(gOpen.front().fd);
    gOpen.erase(gOpen.begin());
  }
  gOpen.push_back({path, fd, sb.st_dev, sb.st_ino});
}

}  // namespace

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
  // regular file written or chmod-ed. The file stays open for the next line while the same file is
  // at its path (looked at with lstat, which sees a link, a move or a removal).
  auto open = [&]() { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600); };
  std::lock_guard lock(gOpenMu);
  const std::string key = file.string();
  auto it = std::find_if(gOpen.begin(), gOpen.end(), [&](const OpenRecordFile& o) { return o.path == key; });
  struct stat sb {};
  int fd = -1;
  if (it != gOpen.end()) {
    if (::lstat(file.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_dev == it->dev && sb.st_ino == it->ino) {
      fd = it->fd;
    } else {
      ::close(it->fd);
      gOpen.erase(it);
    }
  }
  auto refuse = [&](const std::string& why) {
    if (error) *error = "cannot open " + file.string() + ": " + why;
    if (fd >= 0) Forget(fd);
    return false;
  };
  if (fd < 0) {
    fd = open();
    if (fd < 0) return refuse(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return refuse("not a regular file");
    Keep(key, fd, sb);
  }
  static const uid_t kUid = ::geteuid();
  if (sb.st_uid != kUid) return refuse("it belongs to another user");
  if (sb.st_size >= kMaxJsonLinesBytes) {
    // Full: it becomes the one old file kept (".1", replacing the last one) and a new one starts.
    Forget(fd);
    fd = -1;
    std::filesystem::path old = file;
    old += ".1";
    ::rename(file.c_str(), old.c_str());
    fd = open();
    if (fd < 0 || ::fstat(fd, &sb) != 0) return refuse(std::strerror(errno));
    Keep(key, fd, sb);
  }
  if ((sb.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = "cannot write " + file.string() + ": " + std::strerror(errno);
      Forget(fd);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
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
