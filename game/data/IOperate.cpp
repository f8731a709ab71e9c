#include "game/data/IOperate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Platform.h"

IOperate::IOperate() : path(qf::platform::DataDir().string()) {
  // Files written and then left alone still reach the disk within a few seconds.
  qf::Engine::Get().AddHook(qf::Engine::Phase::EndOfFrame, [this] {
    if (!unsynced_.empty() && std::chrono::steady_clock::now() - firstUnsynced_ >= std::chrono::duration<double>(kSyncSeconds))
      Checkpoint();
  });
}

bool IOperate::isExistsFile(const std::string& name) const {
  struct stat sb {};
  return ::stat(FilePath(name).c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

void IOperate::CreateFile(const std::string& text, const std::string& name) {
  std::string err;
  std::filesystem::path file = FilePath(name);
  bool ok = prepared_ == path && qf::platform::WriteFileAtomic(file, text, &err, false);
  if (!ok) {
    // First write of the run, another directory, or the directory went away meanwhile.
    prepared_.clear();
    err.clear();
    if (!qf::platform::PrepareDataDir(path, &err) || !qf::platform::WriteFileAtomic(file, text, &err, false)) {
      qf::Log::Warning(err);
      return;
    }
    prepared_ = path;
  }
  if (unsynced_.empty()) firstUnsynced_ = std::chrono::steady_clock::now();
  unsynced_.insert(file);
  if (std::chrono::steady_clock::now() - firstUnsynced_ >= std::chrono::duration<double>(kSyncSeconds)) Checkpoint();
}

void IOperate::Checkpoint() {
  for (const auto& file : unsynced_) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;  // removed since: nothing left to flush
    std::string err;
    if (!qf::platform::SyncFile(file, &err)) qf::Log::Warning(err);
  }
  unsynced_.clear();
}

std::optional<std::vector<std::string>> IOperate::ReadFile(const std::string& name) const {
  std::filesystem::path file = FilePath(name);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    qf::Log::Info("cannot read " + file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  ::close(fd);
  auto text = qf::platform::ReadFile(file);
  if (!text) {
    qf::Log::Info("cannot read " + file.string());
    return std::nullopt;
  }
  std::string_view t = *text;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  std::vector<std::string> lines;
  while (!t.empty()) {
    size_t nl = t.find('\n');
    std::string_view line = t.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return lines;
}
