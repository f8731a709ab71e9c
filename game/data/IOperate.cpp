#include "game/data/IOperate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Service.h"
#include "game/ui/LanguageUtil.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "game/frame/LogicMgr.h"
#include "game/ui/LogicTips.h"

namespace {
void ReportWriteFailure(const std::string& err);
}

IOperate::IOperate() : path(qf::platform::DataDir().string()) {
  // Files written and then left alone still reach the disk within a few seconds; what the
  // flushing thread could not flush is told here, on the main thread.
  qf::Engine::Get().AddHook(qf::Engine::Phase::EndOfFrame, [this] {
    qf::platform::StartSpareFileWork();
    if (!unsynced_.empty() && std::chrono::steady_clock::now() - firstUnsynced_ >= std::chrono::duration<double>(kSyncSeconds))
      Checkpoint();
    if (flushing_)
      for (const auto& err : qf::platform::TakeBackgroundSyncErrors()) ReportWriteFailure(err);
  });
}

bool IOperate::isExistsFile(const std::string& name) const {
  struct stat sb {};
  return ::stat(FilePath(name).c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

namespace {

// What a run has said of its save failures: a new game in the same process starts afresh.
struct WriteFailures : qf::Service<WriteFailures> {
  std::set<std::string> kinds;
  bool told = false;
};

// Save failures repeat on every write while the cause lasts (a full disk): the log says each kind
// once, and the player is told once that progress is not being kept.
void ReportWriteFailure(const std::string& err) {
  WriteFailures& said = WriteFailures::Get();
  size_t colon = err.rfind(": ");
  std::string kind = colon == std::string::npos ? err : err.substr(colon + 2);
  if (said.kinds.insert(kind).second) qf::Log::Warning(err + " (further failures of this kind are not logged)");
  if (!said.told) {
    said.told = true;
    if (LogicMgr* logic = LogicMgr::GetInstance()) logic->GetLogic<LogicTips>()->AddTips(IOperate::SaveFailedTip());
  }
}

}  // namespace

std::string IOperate::SaveFailedTip() {
  if (LanguageUtil::GetLanguage() == SystemLanguage::English)
    return "Storage is full or cannot be written: your progress is not being saved";
  return "存储空间不足或无法写入，游戏进度无法保存";
}

namespace {
IOperate::Stamp StampFrom(const struct stat& sb) {
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  return {sb.st_dev, sb.st_ino, sb.st_size, ns(sb.st_mtim), ns(sb.st_ctim)};
}
}  // namespace

std::optional<IOperate::Stamp> IOperate::StampOf(const std::string& name) const {
  // Looked at many times a frame: the joined path is kept while directory and name stay.
  thread_local std::string dir, file, full;
  if (dir != path || file != name) {
    dir = path;
    file = name;
    full = FilePath(name).string();
  }
  struct stat sb {};
  if (::lstat(full.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
  return StampFrom(sb);
}

bool IOperate::CreateFile(const std::string& text, const std::string& name, std::optional<Stamp>* written) {
  std::string err;
  std::filesystem::path file = FilePath(name);
  struct stat sb {};
  bool ok = prepared_ == path && qf::platform::WriteFileAtomic(file, text, &err, false, &sb);
  if (!ok) {
    // First write of the run, another directory, or the directory went away meanwhile.
    prepared_.clear();
    err.clear();
    if (!qf::platform::PrepareDataDir(path, &err) || !qf::platform::WriteFileAtomic(file, text, &err, false, &sb)) {
      if (written) written->reset();
      ReportWriteFailure(err);
      return false;
    }
    prepared_ = path;
  }
  if (written) {
    if (sb.st_ino != 0 && S_ISREG(sb.st_mode)) *written = StampFrom(sb);
    else written->reset();
  }
  // The next replacements of the record cost a write and a rename.
  qf::platform::KeepSpareFilesFor(file);
  if (unsynced_.empty()) firstUnsynced_ = std::chrono::steady_clock::now();
  unsynced_.insert(file);
  if (std::chrono::steady_clock::now() - firstUnsynced_ >= std::chrono::duration<double>(kSyncSeconds)) Checkpoint();
  return true;
}

void IOperate::Checkpoint(bool wait) {
  qf::Prefs::Flush();  // the settings store lives beside the record
  for (const auto& file : unsynced_) qf::platform::SyncFileInBackground(file);
  if (!unsynced_.empty()) flushing_ = true;
  unsynced_.clear();
  if (wait) {
    qf::platform::WaitForBackgroundSyncs();
    qf::platform::DropSpareFiles();  // a paused or ending game leaves only its files behind
    for (const auto& err : qf::platform::TakeBackgroundSyncErrors()) ReportWriteFailure(err);
  }
}

std::optional<std::vector<std::string>> IOperate::ReadFile(const std::string& name, int* error) const {
  std::filesystem::path file = FilePath(name);
  auto fail = [&](int e, const std::string& why) -> std::optional<std::vector<std::string>> {
    if (error) *error = e;
    if (e != ENOENT) qf::Log::Info("cannot read " + file.string() + ": " + why);
    return std::nullopt;
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(errno, std::strerror(errno));
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return fail(EINVAL, "not a regular file");
  }
  if (sb.st_size > kMaxFileBytes) {
    ::close(fd);
    return fail(EFBIG, std::to_string(sb.st_size) + " bytes, more than " + std::to_string(kMaxFileBytes));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(e, std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
      ::close(fd);
      return fail(EFBIG, "more than " + std::to_string(kMaxFileBytes) + " bytes");
    }
  }
  ::close(fd);
  if (error) *error = 0;
  std::string_view t = text;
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

std::optional<std::filesystem::path> IOperate::MoveAside(const std::string& name) const {
  std::filesystem::path from = FilePath(name);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::filesystem::path to = FilePath(name + ".bad-" + stamp);
  for (int n = 2; ::access(to.c_str(), F_OK) == 0 && n < 100; ++n)
    to = FilePath(name + ".bad-" + stamp + "-" + std::to_string(n));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    qf::Log::Warning("cannot move " + from.string() + " aside: " + std::strerror(errno));
    return std::nullopt;
  }
  return to;
}
