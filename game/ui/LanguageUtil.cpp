/*
 * Loads the text table into a shared dictionary and puts its texts on the screen. ReadData fills
 * the dictionary from a JSON array of rows; GetStr looks a key up and has Format insert the
 * values. Texts asked for before loading are logged as missing and come back empty.
 */
#include "game/ui/LanguageUtil.h"

#include "engine/ui/Graphic.h"
#include "game/frame/TextAsset.h"

std::unordered_map<std::string, std::string>& LanguageUtil::GetLanguageDic() {
  static std::unordered_map<std::string, std::string> dic;
  return dic;
}

qf::Routine LanguageUtil::InitData() {
  // The whole table is read before the coroutine first yields.
  ReadData();
  co_await qf::NextFrame();
}

size_t LanguageUtil::ReadData() {
  auto& dic = GetLanguageDic();
  auto text = LoadTextAsset("Language");
  if (!text) return 0;
  // With exceptions switched off, bad JSON gives a discarded value, which is tested next.
  nlohmann::ordered_json rows = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) {
    LogUtil::Error("Language", "the text table is not a JSON array of rows; no texts loaded");
    return 0;
  }
  size_t loaded = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    LanguageModel m;
    // The conversion throws on a row of the wrong shape; catching it here costs that row alone.
    try {
      m = rows[i].get<LanguageModel>();
    } catch (const std::exception& e) {
      LogUtil::Error("Language", "row " + std::to_string(i + 1) + " skipped: " + e.what());
      continue;
    }
    if (m.key.empty()) {
      LogUtil::Error("Language", "row " + std::to_string(i + 1) + " has no key, skipped");
      continue;
    }
    // The first text for a key wins, and rows loaded before the repeat stay. As the dictionary is
    // not cleared, reading the same table again stops at its first valid row and returns 0.
    if (!dic.emplace(m.key, m.English).second) {
      LogUtil::Error("Language", "key '" + m.key + "' repeated in row " + std::to_string(i + 1) +
                                     "; loading stopped there");
      break;
    }
    ++loaded;
  }
  return loaded;
}

// Doubled braces stand for single ones: "{0}/{1} {{x}}" with "3" and "5" becomes "3/5 {x}".
std::string LanguageUtil::Format(const std::string& f, const std::vector<std::string>& pars) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '{' && i + 1 < f.size() && f[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < f.size() && f[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{') {
      size_t close = f.find('}', i);
      size_t n = 0;
      bool ok = close != std::string::npos && close > i + 1;
      for (size_t k = i + 1; ok && k < close; ++k) {
        // The limit is tested before each further digit, so n stays at 10009 or less and cannot
        // overflow.
        if (f[k] < '0' || f[k] > '9' || n > 1000) ok = false;
        else n = n * 10 + static_cast<size_t>(f[k] - '0');
      }
      if (ok && n < pars.size()) {
        out += pars[n];
        i = close;
      } else {
        LogUtil::Error("Language", "placeholder without a value in \"" + f + "\"");
        // Just the brace is copied and the scan goes on, so "{7}" with two values appears
        // unchanged.
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::string LanguageUtil::GetStr(const std::string& key, const std::vector<std::string>& pars) {
  auto& dic = GetLanguageDic();
  auto it = dic.find(key);
  if (it == dic.end()) {
    LogUtil::Error("Language", "no text for key '" + key + "'");
    return "";
  }
  // Format runs even without values, so doubled braces are still reduced.
  return Format(it->second, pars);
}

void LanguageUtil::LoadStr(qf::Text* text, const std::string& key, const std::vector<std::string>& pars) {
  if (!text) return;
  text->setText(GetStr(key, pars));
}

void LanguageUtil::LoadPic(qf::Image* image, const std::string& name) {
  if (!image) return;
  image->SetSpritePath(PicPath(name));
}
