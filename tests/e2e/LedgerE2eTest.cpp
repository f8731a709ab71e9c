// The player cases of the money, played through the driver on the real game against the real
// server, with a loopback proxy between them that loses, cuts or delays answers, or plays an
// unreachable server: a lost cash-out answer, a kill before the cash-out answer, a full disk, money
// earned offline, a balance the server corrects while the player looks at it, and a sync answered
// before its video's confirmation that lands around the player's next packet or cash-out. After
// each the game's balance, the server's ledger and the payouts agree to the cent, nothing is paid
// twice and nothing earned is lost.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/vfs.h>
#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

#include "e2e/support/DriverProcess.h"
#include "e2e/support/ReferenceServer.h"
#include "support/LossyProxy.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::ReferenceServer;
using qf::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
extern char** environ;

namespace {

// The server's table: a few packets reach the cash-out amount.
const std::vector<int64_t> kTableCents = {6000, 4000, 5000, 500, 500, 500, 500};

// The three numbers, in cents: the game's (its store, and the label the player reads), the
// server's ledger, and what was cashed out; `earned` is what the table pays for the packets the
// server credited.
struct Numbers {
  int64_t stored = -1, shown = -1, ledger = -1, paid = -1, earned = -1;
  int payouts = -1, packets = -1;
  int claimed = -1;      // the count the game last reported; above `packets` while some wait for videos
  bool pending = false;  // a cash-out the game keeps waiting for its answer
};

std::ostream& operator<<(std::ostream& o, const Numbers& n) {
  return o << "stored " << n.stored << ", shown " << n.shown << ", ledger " << n.ledger << ", paid " << n.paid
           << " in " << n.payouts << ", earned " << n.earned << " by " << n.packets << " packets of " << n.claimed
           << (n.pending ? ", cash-out kept" : "");
}

int64_t Cents(double v) { return std::llround(v * 100); }

class LedgerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "tables");
    json table = json::array();
    for (size_t i = 0; i < kTableCents.size(); ++i)
      table.push_back({{"id", i + 1}, {"reward", static_cast<double>(kTableCents[i]) / 100}});
    std::ofstream(dir_ / "tables" / "number1.json") << table.dump();
    std::ofstream(dir_ / "tables" / "number2.json") << R"([{"id":1,"reward":1}])";
    std::ifstream cfgIn(fs::path(QF_SOURCE_DIR) / "server" / "data" / "config.json");
    json cfg = json::parse(cfgIn);
    cfg["tixian_everyday_time_100"] = 0;  // no task days: these cases are about the money
    cfg["tixian_everyday_time_200"] = 0;
    std::ofstream(dir_ / "config.json") << cfg.dump();
    server_ = std::make_unique<ReferenceServer>(
        dir_.path(), std::vector<std::string>{"--tables", (dir_ / "tables").string(), "--config", (dir_ / "config.json").string()});
    ASSERT_GT(server_->port(), 0) << server_->Log();
    proxy_ = std::make_unique<LossyProxy>(server_->port(), 6.0);  // a lost answer: held past the 4 s timeout
    const std::string p = proxy_->url();
    gameSettings_ = {{"server_base_url", p},
                             {"day_clock_sites", p + "/, " + p + "/"},
                             {"adplatform_endpoint", p + "/adplatform"},
                             {"ad_reward_callback_url", p + "/lw/ad/reward"},
                             {"request_timeout_seconds", "4"},  // ample on a loaded machine
                             {"attribution_status", "Non-organic"},
                             {"attribution_delay_seconds", "0"},
                             {"ad_load_delay_seconds", "0.2"},
                             {"ad_video_seconds", "1"}};
    settings_ = ReferenceServer::SettingsWith(dir_ / "game.conf", gameSettings_);
  }

  // A failed case shows the last of the game's and the server's logs: its numbers alone do not say
  // which request came when.
  void TearDown() override {
    if (!HasFailure()) return;
    auto tail = [](const std::string& log) { return log.size() > 6000 ? log.substr(log.size() - 6000) : log; };
    const std::string game = game_ ? game_->Stderr() : lastGameLog_;
    std::fprintf(stderr, "--- the game's log, its end:\n%s\n", tail(game).c_str());
    if (server_) std::fprintf(stderr, "--- the server's log, its end:\n%s\n", tail(server_->Log()).c_str());
  }

  fs::path Data() const { return data_.empty() ? dir_ / "data" : data_; }

  // A start of the game up to the board, signed in, its first videos loaded.
  void Start(const std::vector<std::string>& launcher = {}) {
    game_ = std::make_unique<DriverProcess>(Data(), std::vector<std::string>{"--settings", settings_.string(), "--seed", "5"},
                                            launcher);
    ASSERT_TRUE(qf::test::RunUpToTheBoard(*game_)) << game_->Stderr().substr(0, 4000);
    ASSERT_TRUE(WaitFor([&] { return Prefs().contains("HttpBack"); })) << game_->Stderr().substr(0, 4000);
    Wait(4);  // the ad SDK starts 2 s in and its first loads take a moment
  }
  void Quit() {
    game_->Command({{"cmd", "quit"}});
    EXPECT_EQ(game_->WaitExit(), 0);
    lastGameLog_ = game_->Stderr();
    game_.reset();
  }

  json Cmd(const json& c) { return game_->Ok(c); }
  void Wait(double s) { Cmd({{"cmd", "wait"}, {"seconds", s}}); }
  json Prefs() { return Cmd({{"cmd", "prefs"}})["prefs"]; }
  void Click(const std::string& path) {
    game_->Click(path);
    Wait(0.4);  // never a double click
  }
  bool Active(const std::string& path) { return game_->Active(path); }
  std::string Text(const std::string& path) {
    json a = game_->Command({{"cmd", "find"}, {"path", path}});
    if (a["ok"] == true)
      for (const auto& c : a["object"]["components"])
        if (c["type"] == "Text") return c["text"];
    return "";
  }
  // The game's frames with real time beside them (answers come over the network), until `done`,
  // at most ~10 s.
  bool WaitFor(const std::function<bool()>& done, int steps = 100) {
    for (int i = 0; i < steps; ++i) {
      if (done()) return true;
      Wait(0.25);
      std::this_thread::sleep_for(40ms);
    }
    return done();
  }

  // A red packet as a player gets one: merges until it is offered, then opened (after its video
  // when it needs one) and continued.
  void OpenPacket() {
    for (int i = 0; i < 14 && !Active("Panel_red_bag/Lock"); ++i) {
      if (Active("Panel_Withdraw_Remind")) Click("Panel_Withdraw_Remind/Btn_close");  // a cash-out on record
      if (Active("Panel_LevelUp")) {
        Wait(3);
        Click("Panel_LevelUp/Btn_Continue");
      }
      const double x = -360 + 180 * (i % 5);
      Cmd({{"cmd", "spawn"}, {"num", 2}, {"pos", {x, -200}}});
      Cmd({{"cmd", "spawn"}, {"num", 2}, {"pos", {x, -80}}});
      Wait(1.0);
    }
    ASSERT_TRUE(Active("Panel_red_bag/Lock")) << "no packet offered\n" << game_->Stderr().substr(0, 4000);
    Click("Panel_red_bag/Lock/Btn_open");
    if (!Cmd({{"cmd", "ads"}})["ads"]["shown"].is_null()) {
      Cmd({{"cmd", "ads"}, {"action", "finish"}});
      Wait(0.5);
    }
    ASSERT_TRUE(Active("Panel_red_bag/open")) << "the packet did not pay";
    Wait(2);
    Click("Panel_red_bag/open/Btn_continue");
    Wait(3.5);  // the amount flies into the label, which counts up
  }

  // The cash-out dialog up to its account page, the account typed.
  void CashOutPage() {
    Click("Scene_Main/Btn_with_draw");
    Click("Btn_WithdrawMax");  // the page of a balance that reaches the amount
    ASSERT_TRUE(Active("account")) << Text("money_tip/Text");
    Cmd({{"cmd", "type"}, {"path", "input_acount"}, {"text", "player@example.com"}});
  }

  Numbers Read() {
    Numbers n;
    json p = Prefs();
    n.stored = p.contains("key_current_money") ? Cents(p["key_current_money"]["value"].get<double>()) : 0;
    n.pending = p.contains("key_withdraw_pending");
    const std::string label = Text("WithDraw_Text");
    if (!label.empty()) n.shown = Cents(std::stod(label));
    const int64_t id = p.contains("HttpBack") ? p["HttpBack"]["value"].get<int64_t>() : 0;
    sqlite3* db = nullptr;
    if (sqlite3_open((dir_ / "server.db").c_str(), &db) != SQLITE_OK) return n;
    sqlite3_busy_timeout(db, 2000);
    auto one = [&](const std::string& sql) {
      sqlite3_stmt* s = nullptr;
      int64_t v = -1;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
      return v;
    };
    const std::string user = std::to_string(id);
    n.ledger = one("SELECT money_cents FROM users WHERE id = " + user);
    n.packets = static_cast<int>(one("SELECT paid_coin FROM users WHERE id = " + user));
    n.claimed = static_cast<int>(one("SELECT coin FROM users WHERE id = " + user));
    n.paid = one("SELECT COALESCE(SUM(amount_cents), 0) FROM cashouts WHERE user_id = " + user);
    n.payouts = static_cast<int>(one("SELECT COUNT(*) FROM cashouts WHERE user_id = " + user));
    sqlite3_close(db);
    n.earned = 0;
    for (int i = 0; i < n.packets; ++i) n.earned += i < static_cast<int>(kTableCents.size()) ? kTableCents[i] : 1;
    return n;
  }
  // Whether the game's client has a sync on its way, or one still to come (a retry, or a recheck
  // of a ledger that was behind): until then the numbers may agree for a moment only, an answer
  // of the ledger before a video's confirmation still to be taken.
  bool SyncQuiet() {
    const json found = Cmd({{"cmd", "find"}, {"path", "GameServices"}});
    for (const auto& c : found["object"]["components"])
      if (c["type"] == "HttpClient")
        return c["syncing"] == false && c["syncRetryIn"].is_null() && c["recheckIn"].is_null() &&
               c["cashOutInFlight"] == false;
    ADD_FAILURE() << "no HttpClient on GameServices";
    return true;
  }
  // Whether a change the game made while a sync was out waits for that sync's answer.
  bool SyncQueued() {
    const json found = Cmd({{"cmd", "find"}, {"path", "GameServices"}});
    for (const auto& c : found["object"]["components"])
      if (c["type"] == "HttpClient") return c["syncQueued"] == true;
    ADD_FAILURE() << "no HttpClient on GameServices";
    return false;
  }
  // The numbers once the game and the server have had time to agree.
  Numbers Settled() {
    Numbers n;
    WaitFor([&] {
      n = Read();  // no frame runs between these reads: one moment of the game
      return SyncQuiet() && !n.pending && n.claimed == n.packets && n.stored == n.ledger && n.shown == n.ledger &&
             n.ledger + n.paid == n.earned;
    });
    return n;
  }
  void ExpectAgreed(const Numbers& n, int64_t balance, int64_t paid, int payouts) {
    EXPECT_FALSE(n.pending) << n;
    EXPECT_EQ(n.claimed, n.packets) << "packets still wait for their videos: " << n;
    EXPECT_EQ(n.stored, balance) << n;
    EXPECT_EQ(n.shown, balance) << n;
    EXPECT_EQ(n.ledger, balance) << n;
    EXPECT_EQ(n.paid, paid) << n;
    EXPECT_EQ(n.payouts, payouts) << n;
    EXPECT_EQ(n.ledger + n.paid, n.earned) << "paid twice or lost: " << n;
  }
  // The server never saw the game claim more than its ledger.
  void ExpectNoClaimAboveTheLedger() { EXPECT_EQ(server_->Log().find("ledger: user"), std::string::npos) << server_->Log(); }

  TempDir dir_;
  fs::path data_;
  std::unique_ptr<ReferenceServer> server_;
  std::unique_ptr<LossyProxy> proxy_;
  std::map<std::string, std::string> gameSettings_;
  fs::path settings_;
  std::unique_ptr<DriverProcess> game_;
  std::string lastGameLog_;  // of the game that quit last
};

// The server takes the cash-out of 100 from 150 but its answer is cut: the game keeps the amount
// off, says the cash-out is being checked and sends it again; the next packet claims 55, not 205.
TEST_F(LedgerE2e, ALostCashOutAnswerIsNoFailureAndPaysOnce) {
  Start();
  for (int i = 0; i < 3; ++i) OpenPacket();  // 60 + 40 + 50
  ExpectAgreed(Settled(), 15000, 0, 0);
  CashOutPage();
  // The first try and the first retry are cut; the next one's answer comes late but in time.
  proxy_->Fail("PUT /lw/withdraw/cash", LossyProxy::Fault::Cut, 2);
  proxy_->Fail("PUT /lw/withdraw/cash", LossyProxy::Fault::Delay, 1, 0.5);
  Click("Btn_Account");
  ASSERT_TRUE(WaitFor([&] { return Text("money_tip/Text") == "Your cash-out is being checked......"; }))
      << Text("money_tip/Text");
  EXPECT_EQ(Read().payouts, 1) << "the server took it";
  EXPECT_EQ(Text("Panel_Withdraw/money"), "50");
  Click("Btn_Back");
  OpenPacket();  // 5, while the cash-out is unsure
  EXPECT_EQ(Read().stored, 5500);
  const Numbers n = Settled();
  ExpectAgreed(n, 5500, 10000, 1);
  EXPECT_NE(game_->Stderr().find("no certain answer"), std::string::npos);
  ExpectNoClaimAboveTheLedger();
  Quit();
}

// The whole balance cashed out and the game killed before the answer: the next start sends the kept
// request again, takes the server's 0, and the next packet is paid on top of it.
TEST_F(LedgerE2e, AKillBeforeTheCashOutAnswerPaysOnce) {
  Start();
  OpenPacket();
  OpenPacket();  // 100
  ExpectAgreed(Settled(), 10000, 0, 0);
  CashOutPage();
  proxy_->Fail("PUT /lw/withdraw/cash", LossyProxy::Fault::LoseAnswer);
  Cmd({{"cmd", "click"}, {"path", "Btn_Account"}});
  // Frames only until the server has taken it, so the game has heard nothing when it dies.
  bool taken = false;
  for (int i = 0; i < 200 && !taken; ++i) {
    Cmd({{"cmd", "frames"}, {"n", 2}});
    std::this_thread::sleep_for(10ms);
    taken = Read().payouts == 1;
  }
  ASSERT_TRUE(taken);
  game_->Signal(SIGKILL);
  game_->WaitExit();
  game_.reset();

  Start();
  Numbers n = Settled();
  ExpectAgreed(n, 0, 10000, 1);
  OpenPacket();  // 50
  n = Settled();
  ExpectAgreed(n, 5000, 10000, 1);
  ExpectNoClaimAboveTheLedger();
  Quit();
}

// How this machine can give the game a small disk of its own: a private mount (root), else a user
// namespace that maps us to root; nothing when neither is allowed (a container without the right),
// or when QF_TEST_NO_SMALL_DISK is set (to try the other way on a machine that allows both).
std::optional<std::vector<std::string>> SmallDiskLauncher(const fs::path& mountPoint, const std::string& size) {
  if (std::getenv("QF_TEST_NO_SMALL_DISK")) return std::nullopt;
  const std::string script = "mount -t tmpfs -o size=" + size + ",mode=0700 tmpfs \"$0\" && exec \"$@\"";
  for (std::vector<std::string> ns : {std::vector<std::string>{"unshare", "--mount"},
                                      std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount"}}) {
    std::string probe;
    for (const auto& a : ns) probe += a + " ";
    probe += "-- sh -c '" + script + "' " + mountPoint.string() + " true 2>/dev/null";
    if (std::system(probe.c_str()) != 0) continue;
    ns.insert(ns.end(), {"--", "sh", "-c", script, mountPoint.string()});
    return ns;
  }
  return std::nullopt;
}

// A checkpoint that leaves the store's write-ahead log empty (0 bytes), as a Python line.
constexpr const char* EmptyTheStoresLog =
    "import os, sqlite3, sys; c = sqlite3.connect(sys.argv[1], timeout=5); "
    "busy = c.execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchone()[0]; c.close(); "
    "sys.exit(1 if busy or os.path.getsize(sys.argv[1] + '-wal') else 0)";

// Runs Python `code` with `arg` in the mounts of process `pid` (entering its user namespace first
// when it has one of its own); the exit status.
int InTheGamesMounts(pid_t pid, bool userNamespace, const std::string& code, const std::string& arg) {
  std::vector<std::string> args = {"nsenter", "--target", std::to_string(pid)};
  if (userNamespace) args.insert(args.end(), {"--user", "--preserve-credentials"});
  args.insert(args.end(), {"--mount", "/usr/bin/python3", "-c", code, arg});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, "nsenter", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fills the game's disk (seen through its own mounts) to the last byte, appending to `filler`; the
// bytes it took, or -1 when the disk did not end full.
int64_t FillDisk(const fs::path& filler) {
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return -1;
  std::vector<char> block(1 << 16, 'x');
  int64_t took = 0;
  ssize_t w = 0;
  for (size_t size : {block.size(), size_t{512}})
    while ((w = ::write(fd, block.data(), size)) > 0) took += w;
  const bool full = w < 0 && errno == ENOSPC;
  ::close(fd);
  return full ? took : -1;
}

// The server takes the cash-out; the store cannot write the balance after it (a full disk). The
// game shows no failure, goes on with the balance in memory and tells the server that, not the
// stale one on disk; once the disk has room the store catches up.
TEST_F(LedgerE2e, AFullDiskKeepsTheBalanceInMemoryAndSyncsIt) {
  data_ = dir_ / "disk";
  fs::create_directories(data_);
  auto launcher = SmallDiskLauncher(data_, "16m");
  sqlite3* lock = nullptr;
  if (!launcher)
    std::fprintf(stderr,
                 "\n*** FULL DISK NOT MADE: no small tmpfs for the game (this machine allows neither a private mount\n"
                 "*** nor a user namespace, or QF_TEST_NO_SMALL_DISK is set); its settings file is locked by another\n"
                 "*** holder instead, so that its writes fail.\n\n");
  Start(launcher.value_or(std::vector<std::string>{}));
  for (int i = 0; i < 3; ++i) OpenPacket();
  ExpectAgreed(Settled(), 15000, 0, 0);
  CashOutPage();

  const fs::path filler = fs::path("/proc/" + std::to_string(game_->pid()) + "/root") / fs::relative(data_, "/") / "filler";
  if (launcher) {
    // The store's log starts empty, so that its next write needs room the disk will not have (a
    // log it may reuse after a checkpoint takes small writes even on a full disk). Done in the
    // game's own mounts: SQLite resolves the /proc link to our own root.
    ASSERT_EQ(InTheGamesMounts(game_->pid(), (*launcher)[1] == "--user", EmptyTheStoresLog, (data_ / "prefs.sqlite3").string()), 0);
    ASSERT_EQ(fs::file_size(filler.parent_path() / "prefs.sqlite3-wal"), 0u);
    struct statfs disk {};
    ASSERT_EQ(::statfs(filler.parent_path().c_str(), &disk), 0);
    ASSERT_EQ(disk.f_type, TMPFS_MAGIC) << "the game's data folder is not on its own small disk";
    ASSERT_GT(FillDisk(filler), 0) << "the game's disk did not fill";
    // A file the game was writing when the disk filled gives its pages back when the write fails:
    // topped up, with frames between, until the disk stays full.
    int still = 0;
    for (int i = 0; i < 20 && still < 3; ++i) {
      Cmd({{"cmd", "frames"}, {"n", 5}});
      std::this_thread::sleep_for(50ms);
      const int64_t took = FillDisk(filler);
      ASSERT_GE(took, 0);
      still = took == 0 ? still + 1 : 0;
    }
    ASSERT_EQ(still, 3) << "the game's disk does not stay full";
  } else {
    ASSERT_EQ(sqlite3_open((data_ / "prefs.sqlite3").c_str(), &lock), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  Click("Btn_Account");
  ASSERT_TRUE(WaitFor([&] { return Active("CashOut"); })) << Text("money_tip/Text");
  EXPECT_NE(Text("money_tip/Text"), "Fail");
  EXPECT_EQ(Text("Panel_Withdraw/money"), "50");
  Wait(1);
  Numbers n = Read();
  EXPECT_EQ(n.stored, 15000) << "the store did not take the write: " << n;
  EXPECT_EQ(n.shown, 5000) << n;
  EXPECT_EQ(n.ledger, 5000) << n;
  EXPECT_EQ(n.paid, 10000) << n;
  if (launcher) {
    EXPECT_NE(game_->Stderr().find("database or disk is full"), std::string::npos) << game_->Stderr();
  }

  if (launcher) {
    ASSERT_EQ(::unlink(filler.c_str()), 0);
  } else {
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
  }
  Click("Btn_More");
  OpenPacket();  // 5: stored now
  n = Settled();
  ExpectAgreed(n, 5500, 10000, 1);
  ExpectNoClaimAboveTheLedger();
  Quit();
}

// The server is unreachable while the player opens packets. Back during the run, the game's
// next try reports them; back only after a start made offline too, the login is tried again and
// reports them before it takes any balance from the server. Their videos' confirmations come in
// from the ad network meanwhile; nothing earned is lost.
TEST_F(LedgerE2e, MoneyEarnedOfflineIsReportedBeforeTheLedgerIsTaken) {
  Start();
  OpenPacket();  // 60
  ExpectAgreed(Settled(), 6000, 0, 0);
  proxy_->SetDown(true);
  OpenPacket();  // 100 here, 60 at the server
  Wait(60);  // a minute of play offline: syncs and the videos' confirmations keep failing
  Numbers n = Read();
  EXPECT_EQ(n.stored, 10000) << n;
  EXPECT_EQ(n.ledger, 6000) << n;
  EXPECT_GT(proxy_->refused(), 3);
  proxy_->SetDown(false);
  n = Settled();
  ExpectAgreed(n, 10000, 0, 0);

  proxy_->SetDown(true);
  OpenPacket();  // 150 here, 100 at the server
  Quit();
  // The next start is offline too; the server comes back while the player is at the board.
  Start();
  EXPECT_EQ(Read().stored, 15000) << "nothing taken from a server it cannot reach";
  proxy_->SetDown(false);
  n = Settled();
  ExpectAgreed(n, 15000, 0, 0);
  EXPECT_EQ(n.packets, 3);
  EXPECT_NE(game_->Stderr().find("login: no session; asking again"), std::string::npos);
  ExpectNoClaimAboveTheLedger();
  Quit();
}

// A packet's sync is answered before the ad network has confirmed its video: the game takes the
// ledger's lower balance, asks again, and takes the higher one once the confirmation is in. The
// player sees each at once, in the board's label and in the open cash-out dialog, and the store
// holds it.
TEST_F(LedgerE2e, EachBalanceTakenFromTheServerReachesTheLabelAndTheDialog) {
  Start();
  OpenPacket();  // 60, free
  ExpectAgreed(Settled(), 6000, 0, 0);
  proxy_->Fail("POST /lw/ad/reward", LossyProxy::Fault::Down, 1000);  // the confirmations do not get through
  OpenPacket();  // 40 more, claimed before they are confirmed
  Numbers n;
  EXPECT_TRUE(WaitFor([&] { return (n = Read()).stored == 6000 && n.shown == 6000; })) << n;
  Click("Scene_Main/Btn_with_draw");
  ASSERT_TRUE(Active("Panel_Withdraw"));
  EXPECT_EQ(Text("Panel_Withdraw/money"), "60.00");
  proxy_->Pass("POST /lw/ad/reward");  // the ad network's next try gets through
  ASSERT_TRUE(WaitFor([&] { return Text("Panel_Withdraw/money") == "100"; }, 250)) << Text("Panel_Withdraw/money");
  EXPECT_EQ(Text("WithDraw_Text"), "100.00");
  EXPECT_EQ(Read().stored, 10000);
  Click("Btn_Back");
  ExpectAgreed(Settled(), 10000, 0, 0);
  ExpectNoClaimAboveTheLedger();
  Quit();
}

// A sync the server answered before the video of its packet was confirmed: the answer (the
// ledger without the packet) is held on its way while the confirmation reaches the server. The
// player opens the next packet, or cashes out (its answer cut, the next packet opened while it is
// unsure), before or after the held answer lands, and that packet's own confirmation comes late.
// Whatever lands when, the game ends on the ledger and every packet it paid is credited.
struct HeldSyncCase {
  const char* name;
  bool afterTheAnswer;  // the stale answer lands (and is taken) before the player acts
  bool cashOut;
};

class LedgerE2eHeldSync : public LedgerE2e, public ::testing::WithParamInterface<HeldSyncCase> {};

TEST_P(LedgerE2eHeldSync, NoMoneyIsLostOrPaidTwice) {
  const HeldSyncCase c = GetParam();
  const std::string sync = "PUT /lw/user/info", reward = "POST /lw/ad/reward";
  gameSettings_["request_timeout_seconds"] = "60";  // held answers are late, not lost
  settings_ = ReferenceServer::SettingsWith(dir_ / "game.conf", gameSettings_);
  Start();
  OpenPacket();
  OpenPacket();  // 60 + 40
  ExpectAgreed(Settled(), 10000, 0, 0);

  // The packet of 50 is claimed while its confirmation cannot get through; the answer, the
  // ledger's 100, is held. After it, the recheck's answer is held too, so that the player acts
  // while the game shows the stale 100.
  proxy_->Fail(reward, LossyProxy::Fault::Down, 1000);
  proxy_->Fail(sync, LossyProxy::Fault::Hold, 1000);
  OpenPacket();
  // The packet's syncs are held one by one; those the game has a newer claim after go on.
  auto letGo = [&] {
    proxy_->Release(sync);
    while (proxy_->Held(sync) > 0) std::this_thread::sleep_for(5ms);
  };
  ASSERT_TRUE(WaitFor([&] {
    if (proxy_->Held(sync) != 1) return false;
    if (!SyncQueued()) return true;
    letGo();
    return false;
  })) << "no sync held";
  proxy_->Pass(sync);
  if (c.afterTheAnswer) proxy_->Fail(sync, LossyProxy::Fault::Hold, 1);  // the recheck's
  Numbers n = Read();
  EXPECT_EQ(n.stored, 15000) << n;
  EXPECT_EQ(n.ledger, 10000) << "the held answer is the ledger before the confirmation: " << n;
  EXPECT_EQ(n.claimed, 3) << n;
  proxy_->Pass(reward);
  ASSERT_TRUE(WaitFor([&] { return (n = Read()).ledger == 15000; }, 300)) << "the confirmation did not come: " << n;
  proxy_->Fail(reward, LossyProxy::Fault::Down, 1000);  // the next packet's confirmation comes late

  if (c.afterTheAnswer) {
    letGo();
    ASSERT_TRUE(WaitFor([&] { return (n = Read()).stored == 10000 && n.shown == 10000; })) << n;
    ASSERT_TRUE(WaitFor([&] { return proxy_->Held(sync) == 1; })) << "no recheck of the ledger";
  }
  if (c.cashOut) {
    CashOutPage();
    proxy_->Fail("PUT /lw/withdraw/cash", LossyProxy::Fault::Cut, 2);
    Click("Btn_Account");
    ASSERT_TRUE(WaitFor([&] { return Read().payouts == 1; })) << "the server did not take the cash-out";
    Click("Btn_Back");
  }
  OpenPacket();  // 5
  proxy_->Pass(sync);
  while (proxy_->Held(sync) > 0) letGo();
  Wait(3);
  proxy_->Pass(reward);
  const int64_t balance = c.cashOut ? 5500 : 15500;
  EXPECT_TRUE(WaitFor([&] { return (n = Read()).ledger == balance && n.packets == 4; }, 300)) << n;
  n = Settled();
  ExpectAgreed(n, balance, c.cashOut ? 10000 : 0, c.cashOut ? 1 : 0);
  EXPECT_EQ(n.packets, 4) << n;
  ExpectNoClaimAboveTheLedger();
  Quit();
}

INSTANTIATE_TEST_SUITE_P(Cases, LedgerE2eHeldSync,
                         ::testing::Values(HeldSyncCase{"PacketBeforeTheAnswer", false, false},
                                           HeldSyncCase{"CashOutBeforeTheAnswer", false, true},
                                           HeldSyncCase{"PacketAfterTheAnswer", true, false},
                                           HeldSyncCase{"CashOutAfterTheAnswer", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
