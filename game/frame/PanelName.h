/*
 * Ties each dialog's enum value to its text through one table, read by index one way and searched
 * the other.
 */
#pragma once
#include <array>
#include <optional>
#include <string_view>

// The game's dialogs. A value's name is also the name of its dialog class and of its object.
enum class PanelName {
  None = 0,
  Panel_Withdraw = 1,
  Panel_CashOut = 2,
  Panel_OverTrasaction = 3,
  Panel_LevelUp = 4,
  Panel_Over = 5,
  Panel_Checkpoint = 6,
  Panel_Withdraw_Remind = 7,
  Panel_PassCheckpoint = 8,
  Panel_Restart = 9,
  Panel_FeedFack = 10,
  Panel_Gold = 11,
  Panel_GameSite = 12,
  Panel_red_bag = 13,
};

// Indexed by the enum's value, so order and count must follow PanelName: Panel_Gold is 11 and its
// text is entry 11.
inline constexpr std::array<const char*, 14> kPanelNames = {
    "None",          "Panel_Withdraw",        "Panel_CashOut",        "Panel_OverTrasaction", "Panel_LevelUp",
    "Panel_Over",    "Panel_Checkpoint",      "Panel_Withdraw_Remind", "Panel_PassCheckpoint", "Panel_Restart",
    "Panel_FeedFack", "Panel_Gold",           "Panel_GameSite",       "Panel_red_bag"};

// A value outside the table gives "None"; a negative one wraps to a huge size_t and fails the same
// test.
constexpr const char* PanelNameText(PanelName p) {
  auto i = static_cast<size_t>(p);
  return i < kPanelNames.size() ? kPanelNames[i] : "None";
}

// The match is exact and case-sensitive. "None" parses to PanelName::None, whereas unknown text
// gives nullopt.
constexpr std::optional<PanelName> ParsePanelName(std::string_view name) {
  for (size_t i = 0; i < kPanelNames.size(); ++i)
    if (name == kPanelNames[i]) return static_cast<PanelName>(i);
  return std::nullopt;
}
