#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

// What the game asks of the device: data directory, device id, app version, screen size, opening a
// URL, vibration and quitting. A phone port replaces this file's implementation only.
namespace qf::platform {

// $XDG_DATA_HOME/quillfern, else ~/.local/share/quillfern.
std::filesystem::path DefaultDataDir();
// Creates the directory (and missing parents) private to the user (0700). An existing one is left
// as it is, but refused when it belongs to another user or others may write in it. The error
// names the directory and the reason.
bool PrepareDataDir(const std::filesystem::path& dir, std::string* error);
// Takes an exclusive lock on the directory (its file ".lock") for the rest of the process, so that
// a second game on the same data never runs. Locking a directory this process holds succeeds.
bool LockDataDir(const std::filesystem::path& dir, std::string* error);
// Removes the temporary files of atomic writes a killed run left behind (".NAME.tmp-XXXXXX", and
// ".NAME.old-PID-N", replaced contents that earlier versions kept by a second name).
// Only while holding the directory's lock: another run's write may be under way. The count removed.
int RemoveStaleTempFiles(const std::filesystem::path& dir);
void SetDataDir(const std::filesystem::path& dir);
// The directory set last, else DefaultDataDir().
const std::filesystem::path& DataDir();
// Whether `file` lies in DataDir() (or is it), following links: the game's own files live there, and
// tools that write where they are told (screenshots) must not write over them.
bool InDataDir(const std::filesystem::path& file);

// Writes a temporary file beside `file`, syncs it, renames it over `file` and syncs the directory,
// so a reader sees the old or the new content, never a mix. The file ends up with mode 0600.
// Without `sync` the replacement is as atomic but only survives a crash of the program, not of
// the machine, until SyncFile; the replaced content is then released on the flushing thread.
// `written`, when given, receives the status of the file written (st_ino 0 when it is not known):
// the file now at the path unless something replaced it since.
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view content, std::string* error,
                     bool sync = true, struct stat* written = nullptr);
// Makes spare temporary files for `file` ahead of time on the flushing thread (a few, topped up as
// they are used), so that replacing it without a sync is a write and a rename on the caller's
// thread; spares for another file are dropped. A kill leaves them as temporary files for
// RemoveStaleTempFiles.
void KeepSpareFilesFor(const std::filesystem::path& file);
// Hands the spares' pending work (new spares, freeing replaced contents) to the flushing thread;
// the caller's frame loop does so at the end of each frame.
void StartSpareFileWork();
// Removes the spares (quit, pause): the directory holds only the files themselves.
void DropSpareFiles();
// Flushes a file and its directory to the disk.
bool SyncFile(const std::filesystem::path& file, std::string* error);
// Runs a job on the process's one flushing thread, after the jobs queued before it.
void RunInBackground(std::function<void()> job);
// SyncFile there, so that no frame waits for the disk; a file that no longer exists is skipped. A
// failure is kept for TakeBackgroundSyncErrors; with `reported` false (a file that is made again
// when lost, as the device id is) it is only logged as a warning.
void SyncFileInBackground(const std::filesystem::path& file, bool reported = true);
// Returns once every job queued so far is done (quit and pause wait here).
void WaitForBackgroundSyncs();
// The failures of background flushes since the last call, for the caller's log.
std::vector<std::string> TakeBackgroundSyncErrors();
std::optional<std::string> ReadFile(const std::filesystem::path& file);

// Writers of the data directory say so; the browser build keeps its files in memory and copies
// them to the browser's storage when this says something changed.
void MarkDataChanged();
// Whether something changed since the last call; clears the mark.
bool TakeDataChanged();

// 32 lowercase hexadecimal digits, made once per install and kept in DataDir()/"device_id".
std::string DeviceUniqueIdentifier();
std::string AppVersion();

int ScreenWidth();
int ScreenHeight();
void SetScreenSize(int width, int height);

// Hands an http(s) or mailto URL to the system opener (xdg-open) without waiting for it. Other
// URLs are refused. With QF_NO_OPEN_URL=1, SetOpenURLSuppressed(true) or no display, the URL is
// only recorded. Returns whether the URL was accepted.
bool OpenURL(const std::string& url);
const std::vector<std::string>& OpenedURLs();
void SetOpenURLSuppressed(bool suppressed);
void ClearOpenedURLs();

void Vibrate();
int VibrateCount();
void SetVibrateHook(std::function<void()> hook);

// Holds back what libraries print straight to standard error (ALSA's and Wayland's probing noise on
// a machine without a sound card or a display) for as long as it lives; Finish() puts standard
// error back and returns what was written meanwhile. Main thread only: the log's own echo is held
// back too.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { Finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Finish();

 private:
  int saved_ = -1;
  int file_ = -1;
};
// Each non-empty line of captured text as a developer's log line (Log::Debug), prefixed by `source`.
void LogCapturedLines(std::string_view source, const std::string& text);

void Quit();
bool QuitRequested();
void ResetQuit();

}  // namespace qf::platform
