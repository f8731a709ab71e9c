// What this process holds open, from /proc/self/fd: a check that descriptors are let go.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qf::test {

// What the open descriptors point at in `dir` (anywhere when empty), sorted; `unlinked`: only
// regular files no longer in any directory (kept alive by the descriptor alone).
inline std::vector<std::string> OpenFiles(const std::filesystem::path& dir = {}, bool unlinked = false) {
  const std::string in = dir.empty() ? "" : (dir / "").string();
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    struct stat sb {};
    if (::stat(e.path().c_str(), &sb) != 0) continue;  // the iterator's own descriptor, closed meanwhile
    if (unlinked && !(S_ISREG(sb.st_mode) && sb.st_nlink == 0)) continue;
    std::error_code lec;
    std::string target = std::filesystem::read_symlink(e.path(), lec).string();
    if (target.rfind(in, 0) == 0) out.push_back(std::move(target));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace qf::test
