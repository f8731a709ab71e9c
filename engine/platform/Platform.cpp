#include "engine/platform/Platform.h"

#include "engine/replay/Replay.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "BuildInfo.h"
#include "engine/core/Log.h"
#include "engine/core/Service.h"

extern char** environ;

namespace qf::platform {
namespace fs = std::filesystem;
namespace {

// Built by appending: "literal" + std::string trips a false -Wrestrict in g++ 12 at -O3.
std::string Quote(const fs::path& p) {
  std::string q(1, '\'');
  q += p.string();
  q += '\'';
  return q;
}
std::string ErrnoText(int e) { return std::strerror(e); }
std::string ModeText(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Kept across resets: the data directory and the device belong to the process.
struct State : Service<State, ServiceReset::Keep> {
  std::mutex mu;
  std::optional<fs::path> dataDir;
  fs::path defaultDir;
  std::string deviceId;
  fs::path deviceIdDir;
  std::vector<std::string> openedUrls;
  bool openSuppressed = false;
  std::function<void()> vibrateHook;
};

State& St() { return State::Get(); }

std::atomic<int> gScreenW{1080}, gScreenH{1920};
std::atomic<int> gVibrateCount{0};
std::atomic<bool> gQuit{false};
std::atomic<bool> gDataChanged{false};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool IsDeviceId(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string NewDeviceId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
#ifdef __EMSCRIPTEN__  // the browser's crypto.getRandomValues
    ssize_t n = ::getentropy(bytes + got, sizeof bytes - got) == 0 ? static_cast<ssize_t>(sizeof bytes - got) : -1;
#else
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

// Why the URL must not reach the opener, or empty when it may.
std::string UrlProblem(const std::string& url) {
  if (url.empty()) return "empty URL";
  if (url.size() > 8192) return "URL longer than 8192 characters";
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return "URL contains a space or control character";
  size_t colon = url.find(':');
  if (colon == std::string::npos) return "URL has no scheme";
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/') return "URL has no host";
    return "";
  }
  if (scheme == "mailto") return rest.empty() ? "mailto URL has no address" : "";
  return "only http, https and mailto URLs are opened";
}

#ifdef __EMSCRIPTEN__
bool HasDisplay() { return true; }

// A new tab; the page keeps running. noopener: the opened page gets no handle on the game's.
bool SpawnOpener(const std::string& url, std::string* error) {
  int ok = EM_ASM_INT({
    try {
      return window.open(UTF8ToString($0), "_blank", "noopener") !== undefined ? 1 : 0;
    } catch (e) {
      return 0;
    }
  }, url.c_str());
  if (!ok) *error = "the browser refused to open a new tab";
  return ok != 0;
}
#else
bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Starts xdg-open with the URL as its one argument; its standard input and output are /dev/null so
// it can never read the driver's commands or write into its answers.
bool SpawnOpener(const std::string& url, std::string* error) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = "xdg-open", arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = "cannot start xdg-open: " + ErrnoText(rc);
    return false;
  }
  // Reap the opener off the main thread so it never leaves a zombie nor blocks a frame.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    ::waitpid(pid, nullptr, WNOHANG);
  }
  return true;
}

#endif  // __EMSCRIPTEN__

}  // namespace

fs::path DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Relative values are to be ignored, as the XDG base directory rules say.
  if (xdg && *xdg == '/') return fs::path(xdg) / "quillfern";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) h = res->pw_dir;
  }
  if (h.empty()) h.push_back('.');
  return fs::path(h) / ".local" / "share" / "quillfern";
}

bool PrepareDataDir(const fs::path& dir, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot prepare the data directory " + Quote(dir) + ": " + why;
    return false;
  };
  if (dir.empty()) return fail("the path is empty");
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (part == cur.root_path() || part == "." || part == "..") continue;
    struct stat sb {};
    if (::stat(cur.c_str(), &sb) == 0) {
      if (!S_ISDIR(sb.st_mode)) return fail(Quote(cur) + " exists and is not a directory");
      continue;
    }
    int e = errno;
    if (e == ENOTDIR) return fail("a parent of " + Quote(cur) + " is not a directory");
    if (e != ENOENT) return fail("cannot look at " + Quote(cur) + ": " + ErrnoText(e));
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("cannot create " + Quote(cur) + ": " + ErrnoText(errno));
    // mkdir's mode is filtered by the umask; make sure the result is exactly private.
    if (::stat(cur.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
      return fail(Quote(cur) + " could not be created as a directory");
    ::chmod(cur.c_str(), 0700);
  }
  // An existing directory is the user's: it is never chmod-ed (a --data-dir of /tmp must stay as
  // it is), but one that others could plant files in, or that is someone else's, is refused.
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) return fail(ErrnoText(errno));
  if (sb.st_uid != ::geteuid()) return fail("it belongs to another user (uid " + std::to_string(sb.st_uid) + ")");
  if ((sb.st_mode & 022) != 0)
    return fail("other users may write in it (mode " + ModeText(sb.st_mode) + "); use a private directory (chmod 700)");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return fail("not writable: " + ErrnoText(errno));
  return true;
}

bool LockDataDir(const fs::path& dir, std::string* error) {
  static std::mutex mu;
  static std::map<std::string, int> held;  // directory -> the lock file kept open for the run
  std::error_code ec;
  std::string key = fs::weakly_canonical(dir, ec).string();
  if (ec) key = dir.string();
  std::lock_guard lock(mu);
  if (held.count(key)) return true;
  fs::path file = dir / ".lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot lock the data directory " + Quote(dir) + ": " + ErrnoText(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (error)
      *error = e == EWOULDBLOCK ? "another instance of the game is running on the data directory " + Quote(dir) +
                                      "; close it first, or give this one its own --data-dir"
                                : "cannot lock the data directory " + Quote(dir) + ": " + ErrnoText(e);
    return false;
  }
  held[key] = fd;
  return true;
}

int RemoveStaleTempFiles(const fs::path& dir) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.' || (name.find(".tmp-") == std::string::npos && name.find(".old-") == std::string::npos))
      continue;
    struct stat sb {};
    if (::lstat(it->path().c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void SetDataDir(const fs::path& dir) {
  State& s = St();
  std::lock_guard lock(s.mu);
  s.dataDir = dir;
}

const fs::path& DataDir() {
  State& s = St();
  std::lock_guard lock(s.mu);
  if (s.dataDir) return *s.dataDir;
  if (s.defaultDir.empty()) s.defaultDir = DefaultDataDir();
  return s.defaultDir;
}

bool InDataDir(const fs::path& file) {
  std::error_code ec;
  // Links and ".." resolved, as far as the path exists: a link into the directory counts as inside.
  const fs::path dir = fs::weakly_canonical(fs::absolute(DataDir(), ec), ec);
  const fs::path at = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (dir.empty() || at.empty()) return false;
  auto d = dir.begin(), a = at.begin();
  for (; d != dir.end() && !d->empty(); ++d, ++a)
    if (a == at.end() || *a != *d) return false;
  return true;
}

namespace {

// The process's id, kept so that the write path asks the kernel for it only after a fork.
std::atomic<pid_t> gPid{::getpid()};
pid_t Pid() { return gPid.load(std::memory_order_relaxed); }

// Spare temporary files for the one file replaced often without a sync (the saved record): made on
// the flushing thread, so that a replacement on the caller's thread is a write and a rename.
//
// The content a rename replaces must not be freed inside the rename (truncation, freeing its blocks
// and, on a disk mounted with discard, trimming them while the caller waits): an open descriptor
// keeps it alive past the rename, and closing that descriptor on the flushing thread frees it. Each
// spare carries such a descriptor for the day its content is the one in place (`pin`, a duplicate of
// `fd`, which is closed before the rename as any written file is).
struct Spare {
  int fd = -1, pin = -1;
  std::string tmp;
};

struct SpareFiles : Service<SpareFiles, ServiceReset::Keep> {
  std::mutex mu;
  pid_t owner = 0;   // a forked child leaves its parent's spares alone
  std::string file;  // what they are for; "" for none
  std::deque<Spare> ready;
  int making = 0;
  int inPlacePin = -1;  // keeps the content in place alive once replaced, when a spare made it
  // Work in the file's directory waits for StartSpareFileWork (the end of the frame): on the
  // flushing thread at once it would hold the directory's lock against the caller's next rename.
  std::vector<std::function<void()>> later;
  std::vector<int> unpin;  // replaced contents' descriptors, closed (and so freed) on the flushing thread
};
SpareFiles& Spares() { return SpareFiles::Get(); }
constexpr size_t kSpareFiles = 6;  // a merge replaces the record twice in a row; a busy frame more

std::string TempTemplate(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpName(1, '.');
  tmpName += file.filename().string();
  tmpName += ".tmp-XXXXXX";
  return (dir / tmpName).string();
}

// A created temporary file beside `file`, open for writing, mode 0600, named by `tmpl` (its
// "XXXXXX" filled in). The inode is made unnamed first and named afterwards, so that the slow part
// of making a file (finding a free inode) does not hold the directory's lock, which the caller's
// rename needs. Where unnamed files are not supported, mkostemp.
int CreateTemp(std::string& tmpl) {
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
  fs::path dir = fs::path(tmpl).parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand rng(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
      for (size_t i = tmpl.size() - 6; i < tmpl.size(); ++i) tmpl[i] = alphabet[rng() % 62];
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmpl.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
      if (errno != EEXIST) break;  // no /proc, or a file system without links: the usual way
    }
    ::close(fd);
    std::fill(tmpl.end() - 6, tmpl.end(), 'X');
  }
#endif
  return ::mkostemp(tmpl.data(), O_CLOEXEC);  // mkostemp creates the file with mode 0600
}

// A descriptor that keeps the file now at `file` alive after it is replaced; -1 when there is none.
int PinInPlace(const fs::path& file) {
#ifdef __EMSCRIPTEN__  // files in memory: nothing to wait for
  (void)file;
  return -1;
#else
  return ::open(file.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
#endif
}

void Discard(Spare& s) {
  if (s.fd >= 0) ::close(s.fd);
  if (s.pin >= 0) ::close(s.pin);
  if (!s.tmp.empty()) ::unlink(s.tmp.c_str());
  s = Spare{};
}

// With the lock held.
void TopUpSpares(SpareFiles& sf) {
  while (sf.ready.size() + static_cast<size_t>(sf.making) < kSpareFiles) {
    ++sf.making;
    std::string file = sf.file;
    sf.later.push_back([file] {
      Spare s;
      s.tmp = TempTemplate(file);
      s.fd = CreateTemp(s.tmp);
      if (s.fd < 0) s.tmp.clear();
      else s.pin = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
      SpareFiles& sf = Spares();
      std::lock_guard lock(sf.mu);
      --sf.making;
      // A spare without its pin would free the content it replaces inside the rename.
      if (sf.file == file && s.fd >= 0 && s.pin >= 0) sf.ready.push_back(std::move(s));
      else Discard(s);
    });
  }
}

// With the lock held: the pending work goes to the flushing thread.
void HandOnLocked(SpareFiles& sf) {
  // New spares first: freeing the replaced contents may wait for the disk.
  for (auto& job : sf.later) RunInBackground(std::move(job));
  sf.later.clear();
  if (!sf.unpin.empty())
    RunInBackground([unpin = std::exchange(sf.unpin, {})] {
      for (int fd : unpin) ::close(fd);
    });
}

// Replaces `file` by way of a spare; false (nothing changed) when none is ready or it fails. On
// success *written is the stamp of the new content.
bool ReplaceWithSpare(const fs::path& file, std::string_view content, struct stat* written) {
  SpareFiles& sf = Spares();
  Spare s;
  int replacedPin = -1;
  {
    std::lock_guard lock(sf.mu);
    if (sf.file != file.string() || sf.owner != Pid()) return false;
    if (sf.ready.empty()) {
      // None left this frame (or no frames run): the pending work starts now.
      TopUpSpares(sf);
      HandOnLocked(sf);
      return false;
    }
    s = std::move(sf.ready.front());
    sf.ready.pop_front();
    replacedPin = std::exchange(sf.inPlacePin, -1);
    TopUpSpares(sf);
  }
  // The content in place was not made by a spare: pin it here.
  if (replacedPin < 0) replacedPin = PinInPlace(file);
  bool ok = WriteAll(s.fd, content) && ::close(s.fd) == 0;
  s.fd = -1;
  if (!ok || ::rename(s.tmp.c_str(), file.c_str()) != 0) {
    if (replacedPin >= 0) ::close(replacedPin);  // still named: nothing is freed here
    Discard(s);
    return false;
  }
  if (written && ::fstat(s.pin, written) != 0) written->st_ino = 0;
  {
    std::lock_guard lock(sf.mu);
    if (sf.file == file.string() && sf.inPlacePin < 0) sf.inPlacePin = s.pin;
    else sf.unpin.push_back(s.pin);
    if (replacedPin >= 0) sf.unpin.push_back(replacedPin);
  }
  MarkDataChanged();
  return true;
}

}  // namespace

void KeepSpareFilesFor(const fs::path& file) {
#ifndef __EMSCRIPTEN__  // no threads to make them on
  SpareFiles& sf = Spares();
  std::lock_guard lock(sf.mu);
  if (sf.owner != Pid()) {
    // Made in this process (a child's copies of its parent's are closed, the files left alone).
    for (Spare& s : sf.ready)
      for (int fd : {s.fd, s.pin}) ::close(fd);
    sf.ready.clear();
    sf.making = 0;
    sf.later.clear();
    for (int fd : sf.unpin) ::close(fd);
    sf.unpin.clear();
    if (sf.inPlacePin >= 0) ::close(sf.inPlacePin);
    sf.inPlacePin = -1;
    sf.file.clear();
    sf.owner = Pid();
  }
  if (sf.file != file.string()) {
    for (Spare& s : sf.ready) Discard(s);
    sf.ready.clear();
    if (sf.inPlacePin >= 0) sf.unpin.push_back(sf.inPlacePin);
    sf.inPlacePin = -1;
    sf.file = file.string();
  }
  TopUpSpares(sf);
#else
  (void)file;
#endif
}

void StartSpareFileWork() {
  SpareFiles& sf = Spares();
  std::lock_guard lock(sf.mu);
  HandOnLocked(sf);
}

void DropSpareFiles() {
  StartSpareFileWork();
  WaitForBackgroundSyncs();
  SpareFiles& sf = Spares();
  std::lock_guard lock(sf.mu);
  for (Spare& s : sf.ready) Discard(s);
  sf.ready.clear();
  if (sf.inPlacePin >= 0) ::close(sf.inPlacePin);  // the file itself: nothing is freed
  sf.inPlacePin = -1;
  sf.file.clear();
}

bool WriteFileAtomic(const fs::path& file, std::string_view content, std::string* error, bool sync,
                     struct stat* written) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write " + Quote(file) + ": " + why;
    return false;
  };
  if (written) written->st_ino = 0;
  if (file.filename().empty()) return fail("not a file name");
  if (!sync && ReplaceWithSpare(file, content, written)) return true;
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = TempTemplate(file);
  int fd = CreateTemp(tmpl);
  if (fd < 0) return fail("cannot create a temporary file in " + Quote(dir) + ": " + ErrnoText(errno));
  auto abandon = [&](const std::string& why) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(why);
  };
  if (!WriteAll(fd, content)) return abandon(ErrnoText(errno));
  if (sync && ::fsync(fd) != 0) return abandon("cannot sync: " + ErrnoText(errno));
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail(ErrnoText(e));
  }
  // Without a sync the call should not wait for the disk, yet replacing the file releases its old
  // content in the rename (its blocks freed and, on a disk mounted with discard, trimmed while the
  // caller waits). A descriptor keeps it alive, and the flushing thread closes that.
  // The rename still makes the file system write the new data out first (ext4's replace-by-rename
  // rule), so a power loss does not leave an empty file.
  int pin = sync ? -1 : PinInPlace(file);
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    if (pin >= 0) ::close(pin);
    return fail("cannot replace it: " + ErrnoText(e));
  }
  {
    SpareFiles& sf = Spares();
    std::lock_guard lock(sf.mu);
    if (sf.file == file.string()) {
      if (pin >= 0) sf.unpin.push_back(pin);
      // The content a spare put in place is gone now: so must its pin.
      if (sf.inPlacePin >= 0) sf.unpin.push_back(std::exchange(sf.inPlacePin, -1));
    } else if (pin >= 0) {
      // Not the spares' file: no frame's end comes to hand the pin on.
      RunInBackground([pin] { ::close(pin); });
    }
  }
  MarkDataChanged();
  if (!sync) return true;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) {
    int e = errno;
    if (dfd >= 0) ::close(dfd);
    return fail("written, but its directory could not be synced: " + ErrnoText(e));
  }
  ::close(dfd);
  return true;
}

bool SyncFile(const fs::path& file, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot sync " + Quote(file) + ": " + why;
    return false;
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ErrnoText(errno));
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(ErrnoText(e));
  }
  ::close(fd);
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) {
    int e = errno;
    if (dfd >= 0) ::close(dfd);
    return fail("its directory: " + ErrnoText(e));
  }
  ::close(dfd);
  return true;
}

namespace {
// One thread for the process's disk flushes, made on first use and never stopped: it waits on its
// queue and holds nothing that needs an orderly end.
// Kept across resets: its thread serves the process.
struct Flusher : Service<Flusher, ServiceReset::Keep> {
  std::mutex mu;
  std::condition_variable wake, done;
  std::deque<std::function<void()>> queue;
  uint64_t queued = 0, finished = 0;
  std::vector<std::string> errors;
  bool started = false;

  void Run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return !queue.empty(); });
      std::function<void()> job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      lock.lock();
      ++finished;
      done.notify_all();
    }
  }
};

Flusher& TheFlusher() { return Flusher::Get(); }

// A forked child (the tests' crash cases) has no flushing thread and may have copied a lock the
// thread held: the locks are taken around the fork, and the child starts a thread of its own on
// first use, without its parent's queue.
[[maybe_unused]] const bool kForkSafe = [] {
#ifndef __EMSCRIPTEN__
  Spares();
  TheFlusher();
  ::pthread_atfork(
      [] {
        Spares().mu.lock();
        TheFlusher().mu.lock();
      },
      [] {
        TheFlusher().mu.unlock();
        Spares().mu.unlock();
      },
      [] {
        gPid = ::getpid();
        Flusher& f = TheFlusher();
        new (&f.wake) std::condition_variable;
        new (&f.done) std::condition_variable;
        f.queue.clear();
        f.finished = f.queued;
        f.started = false;
        f.mu.unlock();
        Spares().mu.unlock();
      });
#endif
  return true;
}();
}  // namespace

void RunInBackground(std::function<void()> job) {
  Flusher& f = TheFlusher();
#ifdef __EMSCRIPTEN__
  // The page has no threads, and its files live in memory until the copy to IndexedDB: the flush
  // is done at once.
  {
    std::lock_guard counted(f.mu);
    ++f.queued;
  }
  job();
  std::lock_guard done(f.mu);
  ++f.finished;
#else
  std::lock_guard lock(f.mu);
  if (!f.started) {
    f.started = true;
    std::thread([&f] { f.Run(); }).detach();
  }
  f.queue.push_back(std::move(job));
  ++f.queued;
  f.wake.notify_one();
#endif
}

void SyncFileInBackground(const fs::path& file, bool reported) {
  RunInBackground([file, reported] {
    std::string err;
    std::error_code ec;
    if (!fs::exists(file, ec) || SyncFile(file, &err)) return;  // removed since: nothing to flush
    if (!reported) {
      qf::Log::Warning(err);
      return;
    }
    Flusher& f = TheFlusher();
    std::lock_guard lock(f.mu);
    f.errors.push_back(err);
  });
}

void WaitForBackgroundSyncs() {
  StartSpareFileWork();
  Flusher& f = TheFlusher();
  std::unique_lock lock(f.mu);
  uint64_t target = f.queued;
  f.done.wait(lock, [&] { return f.finished >= target; });
}

std::vector<std::string> TakeBackgroundSyncErrors() {
  Flusher& f = TheFlusher();
  std::lock_guard lock(f.mu);
  return std::exchange(f.errors, {});
}

void MarkDataChanged() { gDataChanged = true; }
bool TakeDataChanged() { return gDataChanged.exchange(false); }

std::optional<std::string> ReadFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string DeviceUniqueIdentifier() {
  fs::path dir = DataDir();
  State& s = St();
  std::vector<std::string> warnings;  // logged after the lock is released
  std::string id;
  {
    std::lock_guard lock(s.mu);
    if (!s.deviceId.empty() && s.deviceIdDir == dir) return s.deviceId;
    fs::path file = dir / "device_id";
    if (auto text = ReadFile(file)) {
      std::string t = *text;
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
      if (IsDeviceId(t)) id = t;
      else warnings.push_back("device id file " + file.string() + " is damaged; making a new id");
    }
    if (id.empty()) {
      id = replay::Reading("id", NewDeviceId);
      std::string err;
      // Made once per install, at the first start: the flush to the disk waits on the flushing
      // thread, not the start. A file lost with the machine is made again, as a damaged one is, so
      // a failed flush is only logged: it is not the player's progress that is not being saved.
      if (!WriteFileAtomic(file, id + "\n", &err, false)) warnings.push_back("device id kept for this run only: " + err);
      else SyncFileInBackground(file, false);
    }
    s.deviceId = id;
    s.deviceIdDir = dir;
  }
  for (const auto& w : warnings) qf::Log::Warning(w);
  return id;
}

std::string AppVersion() { return QF_APP_VERSION; }

int ScreenWidth() { return gScreenW.load(); }
int ScreenHeight() { return gScreenH.load(); }
void SetScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  gScreenW = width;
  gScreenH = height;
}

bool OpenURL(const std::string& url) {
  std::string why = UrlProblem(url);
  if (!why.empty()) {
    qf::Log::Warning("OpenURL refused (" + why + "): " + url.substr(0, 200));
    return false;
  }
  State& s = St();
  std::string err;
  {
    std::lock_guard lock(s.mu);
    const char* env = std::getenv("QF_NO_OPEN_URL");
    bool spawn = !s.openSuppressed && !(env && std::string(env) == "1") && HasDisplay();
    if (!spawn || SpawnOpener(url, &err)) {
      s.openedUrls.push_back(url);
      return true;
    }
  }
  qf::Log::Warning("OpenURL " + url + ": " + err);
  return false;
}

const std::vector<std::string>& OpenedURLs() { return St().openedUrls; }

void SetOpenURLSuppressed(bool suppressed) {
  State& s = St();
  std::lock_guard lock(s.mu);
  s.openSuppressed = suppressed;
}

void ClearOpenedURLs() {
  State& s = St();
  std::lock_guard lock(s.mu);
  s.openedUrls.clear();
}

void Vibrate() {
  ++gVibrateCount;
  std::function<void()> hook;
  {
    State& s = St();
    std::lock_guard lock(s.mu);
    hook = s.vibrateHook;
  }
  if (hook) hook();
}

int VibrateCount() { return gVibrateCount.load(); }

void SetVibrateHook(std::function<void()> hook) {
  State& s = St();
  std::lock_guard lock(s.mu);
  s.vibrateHook = std::move(hook);
}

void Quit() { gQuit = true; }
bool QuitRequested() { return gQuit.load(); }
void ResetQuit() { gQuit = false; }

StderrCapture::StderrCapture() {
  // A file, not a pipe: a chatty library cannot fill it and block.
  std::FILE* tmp = std::tmpfile();
  if (!tmp) return;
  std::fflush(stderr);
  file_ = ::dup(::fileno(tmp));
  std::fclose(tmp);
  saved_ = ::dup(STDERR_FILENO);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    if (file_ >= 0) ::close(file_);
    saved_ = file_ = -1;
  }
}

std::string StderrCapture::Finish() {
  if (saved_ < 0) return {};
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
  std::string out;
  char buf[4096];
  ::lseek(file_, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file_, buf, sizeof buf)) > 0 && out.size() < (1u << 20);) out.append(buf, static_cast<size_t>(n));
  ::close(file_);
  file_ = -1;
  return out;
}

void LogCapturedLines(std::string_view source, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty()) Log::Debug(std::string(source) + ": " + std::string(line));
    start = end + 1;
  }
}

}  // namespace qf::platform
