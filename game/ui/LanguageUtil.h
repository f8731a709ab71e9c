#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Routine.h"
#include "game/frame/JsonRecord.h"
#include "game/ui/LogUtil.h"

namespace qf {
class Text;
class Image;
}  // namespace qf

// One row of the text table "Language".
class LanguageModel {
 public:
  std::string key;
  std::string ChineseSimplified;
  std::string English;
  std::string Japanese;
  std::string Korean;
  std::string Estonian;
  std::string Portuguese;
  std::string German;
  std::string French;
  std::string Russian;
};
QF_JSON_RECORD(LanguageModel, key, ChineseSimplified, English, Japanese, Korean, Estonian, Portuguese, German,
               French, Russian)

// The engine's language values the game uses.
enum class SystemLanguage { English = 10 };

// Language-dependent texts and pictures; the language is English.
class LanguageUtil {
 public:
  // Key -> English text, filled once at start.
  static std::unordered_map<std::string, std::string>& GetLanguageDic();
  static SystemLanguage GetLanguage() { return SystemLanguage::English; }
  static const char* LanguageName() { return "English"; }

  // The loading routine: reads the table in its first step, then waits a frame.
  static qf::Routine InitData();
  // Reads the table: rows in order until one repeats a key (an error; the rows before it stay).
  // Rows without a key are skipped. Returns how many texts were loaded.
  static size_t ReadData();

  // The text of `key` with {0}, {1} ... replaced by `pars` ("{{" and "}}" give braces). A missing
  // key gives "" and an error line.
  static std::string GetStr(const std::string& key, const std::vector<std::string>& pars = {});
  template <class... A>
  static std::string Str(const std::string& key, const A&... pars) {
    return GetStr(key, std::vector<std::string>{ToText(pars)...});
  }
  static std::string Format(const std::string& format, const std::vector<std::string>& pars);
  // Sets the label to the text of `key` formatted with `pars`; markup in the text is kept for
  // labels with rich text on.
  static void LoadStr(qf::Text* text, const std::string& key, const std::vector<std::string>& pars = {});
  template <class... A>
  static void LoadStr(qf::Text* text, const std::string& key, const A&... pars) {
    LoadStr(text, key, std::vector<std::string>{ToText(pars)...});
  }
  // Sets the image's sprite to the picture of the language; a missing picture leaves none.
  static void LoadPic(qf::Image* image, const std::string& name);
  // "Language/English/" + name: where LoadPic finds a picture.
  static std::string PicPath(const std::string& name) { return std::string("Language/") + LanguageName() + "/" + name; }
};
