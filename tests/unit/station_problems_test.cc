#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include "clock.h"
#include "format.h"
#include "playerstate.h"
#include "problems.h"
#include "process.h"
#include "test_util.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr double kPatience = 60;  // Seconds.

std::string full_path;     // The file system of this path has
uint64_t free_blocks = 0;  // so many free blocks
uint64_t free_files = 9;   // and can take so many files.

}  // namespace

// Replaces the function of the C library.
extern "C" int statvfs(const char* path_, struct statvfs* room_) noexcept {
  const bool is_full = full_path == path_;
  *room_ = {};
  room_->f_frsize = 1024;
  room_->f_blocks = 1 << 20;
  room_->f_bavail = is_full ? free_blocks : 1 << 20;
  room_->f_files = 10;
  room_->f_favail = is_full ? free_files : 9;
  return 0;
}

namespace {

// A process that does nothing.
class Sleeper {
 public:
  Sleeper() : pid(fork()) {
    if (pid == 0) {
      for (;;) {
        pause();
      }
    }
  }
  ~Sleeper() { End(); }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  void End() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  const pid_t pid;
};

class ProblemsTest : public testing::Test {
 protected:
  ProblemsTest() {
    translator = Script("translator", "exit 0");
    options.output_directory_path = run.MakeDirectory("out");
    options.translator_file_path = translator;
    run.MakeDirectory("in");
    Configure("<directory id='a' type='local' path='" + run / "in" + "'/>");
    full_path = "";
    free_blocks = 0;
    free_files = 9;
    TellPlayer();
  }

  // It is written under another name, so that nobody executes it before it is complete.
  std::string Script(const std::string& name_, const std::string& text_) const {
    const std::string path = run.Write(name_ + ".new", "#!/bin/sh\n" + text_ + "\n");
    EXPECT_EQ(0, chmod(path.c_str(), 0755));
    EXPECT_EQ(0, rename(path.c_str(), (run / name_).c_str()));
    return run / name_;
  }

  void Configure(const std::string& directories_) {
    configuration = ParseXML("<tts-config state='run'>" + directories_ + "</tts-config>");
    view.configuration = configuration.get();
  }

  void SetStatus(const std::string& attributes_, const std::string& directories_ = "") {
    status = ParseXML("<tts-status " + attributes_ + ">" + directories_ + "</tts-status>");
    view.status = status.get();
  }

  void TellPlayer() const { WritePlayerState(run / "player", player); }
  void TellHall(const PlayerState& state_) const { WritePlayerState(run / "player-hall", state_); }

  void Start() { problems = std::make_unique<Problems>(run.path, options, true); }

  Health Look() {
    if (!problems) {
      Start();
    }
    problems->Check(view);
    Health health;
    problems->AddTo(health);
    return health;
  }

  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const Problem& problem : Look().problems) {
      EXPECT_NE("", problem.sentence);
      EXPECT_NE("", problem.remedy) << problem.id;
      ids.push_back(problem.id);
    }
    return ids;
  }

  // Waits until exactly these problems exist.
  void Await(const std::vector<std::string>& ids_) {
    const double deadline = Now() + kPatience;
    while (Ids() != ids_ && Now() < deadline) {
      Nap(20);
    }
    EXPECT_EQ(ids_, Ids());
  }

  std::string Sentence() {
    const Health health = Look();
    return health.problems.empty() ? "" : health.problems.front().sentence;
  }

  void FailTranslator(const std::string& arguments_, const std::string& file_ = "m") {
    LogEvent event;
    event.kind = LogEvent::kCommandFailed;
    event.subject = Format("%s /tmp/textABCDEF /tmp/speechABCDEF %s \"%s\" > /dev/null 2>&1",
                           translator.c_str(), arguments_.c_str(), file_.c_str());
    problems->OnLog(event);
  }

  void Say(LogEvent::Kind kind_, const std::string& subject_) {
    problems->OnLog({kind_, subject_, subject_});
  }

  const TemporaryDirectory run;
  const Sleeper daemon;
  std::string translator;
  Options options;
  std::unique_ptr<XMLElement> configuration;
  std::unique_ptr<XMLElement> status;
  View view = {nullptr, nullptr, daemon.pid, 0, 0};
  PlayerState player = [] {
    PlayerState state;
    state.pid = getpid();
    return state;
  }();
  std::unique_ptr<Problems> problems;
};

TEST_F(ProblemsTest, WorkingServiceHasNone) {
  SetStatus("output-bound='0'", "<directory id='a' status='1'/>");
  EXPECT_THAT(Ids(), IsEmpty());
  EXPECT_FALSE(problems->IsLocked());
  EXPECT_FALSE(problems->NeedsRestart());
}

TEST_F(ProblemsTest, OtherPartsSetAndClearTheirs) {
  Start();
  problems->Set("glossary-refused", "One", "Two");
  problems->Set("glossary-refused", "Three", "Four");
  const Health health = Look();
  ASSERT_EQ(1U, health.problems.size());
  EXPECT_EQ("Three", health.problems[0].sentence);
  EXPECT_EQ("Four", health.problems[0].remedy);
  EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(health.problems[0].since),
              60);
  problems->Clear("glossary-refused");
  EXPECT_THAT(Ids(), IsEmpty());
}

// --- Directories and disks ---

TEST_F(ProblemsTest, OutputDirectory) {
  const std::string path = options.output_directory_path;
  EXPECT_THAT(Ids(), IsEmpty());
  ASSERT_EQ(0, rename(path.c_str(), (run / "kept").c_str()));
  EXPECT_THAT(Ids(), ElementsAre("output-gone"));
  EXPECT_EQ("The output directory " + path + " is gone: No such file or directory", Sentence());
  run.Write("out", "");
  EXPECT_EQ("The output directory " + path + " is gone: it is not a directory", Sentence());
  unlink(path.c_str());
  run.MakeDirectory("out");
  EXPECT_THAT(Ids(), ElementsAre("output-replaced"));
  EXPECT_TRUE(problems->NeedsRestart());
  // A daemon that starts now uses the new directory.
  view.daemon = getpid();
  EXPECT_THAT(Ids(), IsEmpty());
  EXPECT_FALSE(problems->NeedsRestart());
}

TEST_F(ProblemsTest, FullDisks) {
  const struct {
    std::string path;
    uint64_t blocks;
    uint64_t files;
    std::string id;
    std::string why;
  } rows[] = {
      {"/tmp", 0, 9, "tmp-full", "The disk of /tmp is full: 0 KiB are free"},
      {"/tmp", 255, 9, "tmp-full", "The disk of /tmp is full: 255 KiB are free"},
      {"/tmp", 256, 9, "", ""},
      {options.output_directory_path, 100, 9, "output-full",
       "The disk of the output directory " + run.path + "/out is full: 100 KiB are free"},
      {options.output_directory_path, 9999, 0, "output-full",
       "The disk of the output directory " + run.path +
           "/out is full: it has as many files as it can"},
  };
  for (const auto& row : rows) {
    full_path = row.path;
    free_blocks = row.blocks;
    free_files = row.files;
    EXPECT_EQ(row.why, Sentence()) << row.path << row.blocks;
    EXPECT_EQ(row.id.empty() ? std::vector<std::string>() : std::vector<std::string>{row.id},
              Ids());
  }
  full_path = "";
  EXPECT_THAT(Ids(), IsEmpty());
}

TEST_F(ProblemsTest, AFailedCopyIsShownForAWhile) {
  Start();
  Say(LogEvent::kCommandFailed, "cp /tmp/speechABCDEF " + run / "out/0_a.text_live_first.raw");
  EXPECT_THAT(Ids(), ElementsAre("output-failing"));
  Await({});
  Say(LogEvent::kCommandFailed, "cp /in/a /played/a");
  EXPECT_THAT(Ids(), IsEmpty());
}

TEST_F(ProblemsTest, InputDirectories) {
  Configure("<directory id='b' type='local' path='" + run / "none" + "'/><directory id='a' " +
            "type='local' path='" + run / "in" + "' subdir='x'/><directory id='a' type='local' " +
            "path='/none'/><directory id='c' type='local' path=''/>");
  EXPECT_THAT(Ids(), ElementsAre("input-missing:a", "input-missing:b"));
  EXPECT_EQ("The input directory " + run / "in/x/" + " is missing: No such file or directory",
            Sentence());
  run.MakeDirectory("in/x");
  EXPECT_THAT(Ids(), ElementsAre("input-missing:b"));
  Configure("");
  EXPECT_THAT(Ids(), IsEmpty());
}

// Permissions have no effect for root.
TEST_F(ProblemsTest, PermissionsOfDirectories) {
  const pid_t child = fork();
  if (child == 0) {
    chmod(run.path.c_str(), 0777);
    const bool is_root = geteuid() == 0;
    if (is_root && (chown((run / "in").c_str(), 65534, 65534) != 0 ||
                    chown((run / "out").c_str(), 65534, 65534) != 0 || setuid(65534) != 0)) {
      _exit(2);
    }
    player.pid = getpid();
    TellPlayer();
    const auto has = [&](const std::vector<std::string>& ids_) { return Ids() == ids_; };
    bool is_right = has({});
    chmod((run / "in").c_str(), 0500);
    is_right = is_right && has({"input-read-only:a"});
    chmod((run / "in").c_str(), 0000);
    is_right = is_right && has({"input-unreadable:a"});
    chmod((run / "in").c_str(), 0700);
    chmod((run / "out").c_str(), 0500);
    is_right = is_right && has({"output-read-only"});
    chmod((run / "out").c_str(), 0700);
    is_right = is_right && has({});
    _exit(is_right ? 0 : 1);
  }
  int result = 0;
  waitpid(child, &result, 0);
  EXPECT_EQ(0, result);
}

// --- Player ---

TEST_F(ProblemsTest, MissingPlayer) {
  unlink((run / "player").c_str());
  Await({"no-player"});
  EXPECT_THAT(Sentence(), HasSubstr("No player has run yet"));
  Sleeper other;
  player.pid = other.pid;
  TellPlayer();
  EXPECT_THAT(Ids(), IsEmpty());
  ASSERT_EQ(0, kill(other.pid, SIGSTOP));
  Await({"player-stopped"});
  ASSERT_EQ(0, kill(other.pid, SIGCONT));
  Await({});
  other.End();
  Await({"no-player"});
  EXPECT_EQ(Format("The player, process %d, has ended", other.pid), Sentence());
}

TEST_F(ProblemsTest, MissingPlayerThatIsNotExpected) {
  unlink((run / "player").c_str());
  problems = std::make_unique<Problems>(run.path, options, false);
  const double end = Now() + 4;
  while (Now() < end) {
    ASSERT_THAT(Ids(), IsEmpty());
    Nap(100);
  }
}

TEST_F(ProblemsTest, PlayerWithoutADevice) {
  player.device = "speaker";
  player.device_ok = false;
  TellPlayer();
  EXPECT_THAT(Ids(), ElementsAre("no-sound-device"));
  EXPECT_EQ("The player has no sound device speaker", Sentence());
  player.device_ok = true;
  TellPlayer();
  EXPECT_THAT(Ids(), IsEmpty());
}

TEST_F(ProblemsTest, PlayerThatStops) {
  player.playing = "0_a.text_live_first.raw";
  TellPlayer();
  run.Write("out/.playing.0_a.text_live_first.raw", Repeat("x", 8000));  // A second at most.
  EXPECT_THAT(Ids(), IsEmpty());
  Await({"player-stopped"});
  // It plays a long file, then it waits for one.
  player.playing = "1_a.text_live_first.raw";
  TellPlayer();
  run.Write("out/.playing.1_a.text_live_first.raw", Repeat("x", 800000));
  EXPECT_THAT(Ids(), IsEmpty());
  player.playing = "";
  TellPlayer();
  Nap(100);
  EXPECT_THAT(Ids(), IsEmpty());
  // The daemon cannot go on, and the player does nothing.
  SetStatus("output-bound='1'");
  Await({"player-stopped"});
  SetStatus("output-bound='0'");
  EXPECT_THAT(Ids(), IsEmpty());
}

TEST_F(ProblemsTest, EachZoneHasProblemsOfItsOwn) {
  const struct {
    int signal;
    bool device_ok;
    std::string id;
    std::string end;  // Of the sentence.
    std::string remedy;
  } rows[] = {
      {0, false, "no-sound-device", " has no sound device hw:1",
       "Connect the sound device, or name another one in the options of vocastra-player@hall"},
      {SIGSTOP, true, "player-stopped", " is stopped",
       "Restart the player: systemctl restart vocastra-player@hall"},
      {SIGKILL, true, "no-player", " has ended",
       "Start the player: systemctl start vocastra-player@hall"},
  };
  run.Write("player-yard.new", "");  // It is not complete.
  for (const auto& row : rows) {
    const Sleeper process;
    PlayerState hall;
    hall.pid = process.pid;
    hall.device = "hw:1";
    TellHall(hall);
    EXPECT_THAT(Ids(), IsEmpty()) << row.id;
    hall.device_ok = row.device_ok;
    TellHall(hall);
    ASSERT_EQ(0, kill(process.pid, row.signal));
    Await({row.id + ":hall"});
    const Health health = Look();
    ASSERT_EQ(1U, health.problems.size());
    const std::string name = row.signal == 0 ? "" : Format(", process %d,", process.pid);
    EXPECT_EQ("The player vocastra-player@hall" + name + row.end, health.problems[0].sentence);
    EXPECT_EQ(row.remedy, health.problems[0].remedy);
    unlink((run / "player-hall").c_str());
    EXPECT_THAT(Ids(), IsEmpty()) << row.id;
  }
  const std::string path = run.Write("player-hall", "");
  Await({"no-player:hall"});
  EXPECT_EQ("No player vocastra-player@hall has run yet: " + path + ": holds no player's state",
            Sentence());
}

TEST_F(ProblemsTest, FilesOfOnePlayerAreNotBlamedOnAnother) {
  SetStatus("output-bound='1'");
  PlayerState hall;  // It has ended, and the directory is full of its files.
  TellHall(hall);
  const double end = Now() + 7;
  while (Now() < end) {
    ASSERT_THAT(Ids(), Not(Contains("player-stopped")));
    Nap(100);
  }
  EXPECT_THAT(Ids(), ElementsAre("no-player:hall"));
  // It hangs.
  hall.pid = getpid();
  hall.waiting = {"5_hall.text_live_first.raw"};
  TellHall(hall);
  Await({"player-stopped:hall"});
  EXPECT_EQ(Format("Files wait, and the player vocastra-player@hall, process %d, plays nothing new",
                   getpid()),
            Sentence());
  unlink((run / "player-hall").c_str());
  Await({"player-stopped"});
}

// --- Translator ---

TEST_F(ProblemsTest, MissingTranslator) {
  unlink(translator.c_str());
  EXPECT_THAT(Ids(), ElementsAre("translator-missing"));
  EXPECT_EQ("The translator " + translator + " cannot be run: No such file or directory",
            Sentence());
  FailTranslator("");
  EXPECT_THAT(Ids(), ElementsAre("translator-missing"));
  Script("translator", "exit 0");
  Await({});
}

TEST_F(ProblemsTest, FailingTranslatorIsTriedUntilItWorks) {
  Script("translator", "echo \"engine: no $3 for $(cat $1)\" >&2; echo more >&2; exit 1");
  Configure("<directory id='a' type='local' path='" + run / "in" + "'/><directory id='b' " +
            "type='local' path='" + run / "in" + "' conv-opts='voice=xx'/>");
  Start();
  // A name is not taken for arguments, and no part of it reaches a shell.
  FailTranslator("voice=xx", "x\" > /dev/null; touch " + run / "evil" + "; \"");
  Await({"translator-failing"});
  EXPECT_EQ("The translator fails for directory b: engine: no voice=xx for 1 ", Sentence());
  EXPECT_FALSE(Exists(run / "evil"));
  // The arguments are corrected in the configuration.
  Script("translator", "test $3 = voice=en || exit 7; echo x > $2");
  Configure("<directory id='b' type='local' path='" + run / "in" + "' conv-opts='voice=en'/>");
  Await({});
  EXPECT_FALSE(Exists(run / "probe.text"));
  EXPECT_FALSE(Exists(run / "probe.audio"));
}

TEST_F(ProblemsTest, TranslatorThatFailsSilently) {
  Script("translator", "exit 7");
  Start();
  FailTranslator("");
  const double deadline = Now() + kPatience;
  while (Sentence() != "The translator fails for directory a: status 7" && Now() < deadline) {
    Nap(20);
  }
  EXPECT_EQ("The translator fails for directory a: status 7", Sentence());
  // The directory was removed from the configuration.
  Configure("");
  Await({});
}

TEST_F(ProblemsTest, HangingTranslator) {
  view.engine = 3;
  EXPECT_THAT(Ids(), IsEmpty());
  view.engine = 3.5;
  EXPECT_THAT(Ids(), ElementsAre("translator-hanging"));
  EXPECT_EQ("The translator has run for 4 s", Sentence());
}

TEST_F(ProblemsTest, TrialThatHangsIsEnded) {
  Script("translator", "sleep 600 & echo $! > " + run / "pid; wait");
  Start();
  FailTranslator("");
  const double deadline = Now() + kPatience;
  while (!Exists(run / "pid") && Now() < deadline) {
    Look();
    Nap(20);
  }
  Await({"translator-failing"});
  EXPECT_EQ("The translator fails for directory a", Sentence());
  problems.reset();
  Nap(50);
  const auto pid = static_cast<int>(strtol(ReadFile(run / "pid").c_str(), nullptr, 10));
  while (kill(pid, 0) == 0 &&
         ReadFile(Format("/proc/%d/stat", pid)).find(") Z") == std::string::npos &&
         Now() < deadline) {
    Nap(20);
  }
  EXPECT_LT(Now(), deadline);
}

// --- Remote directories ---

TEST_F(ProblemsTest, RemoteDirectories) {
  Configure(
      "<directory id='f' type='ftp' path='sftp://user:secret@host/in/' subdir='x'/>"
      "<directory id='g' type='cifs' path='//server/share'/>");
  SetStatus("", "<directory id='f' status='1'/><directory id='g' status='1'/>");
  EXPECT_THAT(Ids(), IsEmpty());
  SetStatus("", "<directory id='f' status='0'/><directory id='g' status='1'/>");
  Say(LogEvent::kFromHelper, "sftp://host/in/x: the host key has changed");
  Say(LogEvent::kFromHelper, "//server/share: other");
  EXPECT_THAT(Ids(), ElementsAre("remote:f"));
  EXPECT_EQ("No updates come from sftp://host/in/x: the host key has changed", Sentence());
  Say(LogEvent::kFromHelper, "sftp://host/in/x: works again");
  SetStatus("", "<directory id='f' status='1'/><directory id='g' status='1'/>");
  EXPECT_THAT(Ids(), IsEmpty());
  // Without a line of the helper.
  SetStatus("", "<directory id='f' status='0'/><directory id='g' status='1'/>");
  EXPECT_THAT(Ids(), IsEmpty());
  Await({"remote:f"});
  EXPECT_EQ("No updates come from sftp://host/in/x", Sentence());
}

// The daemon notices seconds later that no updates come.
TEST_F(ProblemsTest, RemoteDirectoryWhoseHelperTellsOfAnOutage) {
  Configure("<directory id='f' type='ftp' path='host' subdir='x'/>");
  const std::string watch = run.MakeDirectory("watch");
  run.MakeDirectory("watch/x");
  SetStatus("", "<directory id='f' status='1' path='" + watch + "'/>");
  run.Write("watch/x/.helper.timestamp", "1");
  EXPECT_THAT(Ids(), IsEmpty());
  Say(LogEvent::kFromHelper, "host/x: refused a name");
  EXPECT_THAT(Ids(), IsEmpty());
  Say(LogEvent::kFromHelper, "host/x: no updates: no answer");
  EXPECT_THAT(Ids(), ElementsAre("remote:f"));
  EXPECT_EQ("No updates come from host/x: no answer", Sentence());
  // Other lines do not end it.
  for (const char* text : {"cannot write to /tmp", "can write files again"}) {
    Say(LogEvent::kFromHelper, std::string("host/x: ") + text);
    EXPECT_EQ("No updates come from host/x: no answer", Sentence());
  }
  run.Write("watch/x/new", "2");
  ASSERT_EQ(0, rename((watch + "/x/new").c_str(), (watch + "/x/.helper.timestamp").c_str()));
  EXPECT_THAT(Ids(), IsEmpty());

  Say(LogEvent::kFromHelper, "host/x: no updates: no route");
  EXPECT_EQ("No updates come from host/x: no route", Sentence());
  // A new helper, with another directory, has told nothing.
  SetStatus("", "<directory id='f' status='1' path='" + run.MakeDirectory("new") + "'/>");
  EXPECT_THAT(Ids(), IsEmpty());

  Say(LogEvent::kFromHelper, "host/x: no updates: no answer");
  EXPECT_THAT(Ids(), ElementsAre("remote:f"));
  Say(LogEvent::kFromHelper, "host/x: works again");
  EXPECT_THAT(Ids(), IsEmpty());
}

// A helper's watch directory is one of its arguments. It stops itself.
class Helper {
 public:
  Helper(const std::string& script_, const std::string& watch_)
      : log(open("/dev/null", O_WRONLY | O_CLOEXEC)),
        pid(Spawn({script_, "host", watch_, "0"}, log)) {}
  ~Helper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(log);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  const int log;
  const pid_t pid;
};

// This process is the daemon.
TEST_F(ProblemsTest, DeadHelpers) {
  Configure(
      "<directory id='f' type='ftp' path='host'/><directory id='g' type='ftp' path='other'/>");
  SetStatus("",
            "<directory id='f' status='1' path='/tmp/watch1'/>"
            "<directory id='g' status='1' path='/tmp/watch12'/>");
  view.daemon = getpid();
  const std::string script = Script("helper", "kill -STOP $$");
  const Helper f(script, "/tmp/watch1");
  const Helper g(script, "/tmp/watch12");
  Await({});
  kill(f.pid, SIGKILL);
  Say(LogEvent::kFromHelper, "host: unknown option");
  Await({"helper-dead:f"});
  EXPECT_EQ("The helper of host has ended; its last line: unknown option", Sentence());
  kill(g.pid, SIGKILL);
  Await({"helper-dead:f", "helper-dead:g"});
}

// --- Daemon ---

TEST_F(ProblemsTest, DaemonThatDoesNotRun) {
  view.daemon = 0;
  Start();
  Say(LogEvent::kOther, "std::bad_alloc");
  EXPECT_THAT(Ids(), IsEmpty());
  Await({"daemon-dead"});
  EXPECT_EQ("The daemon does not run; its last line: std::bad_alloc", Sentence());
  problems->Set("daemon-ends", "One", "Two");
  EXPECT_THAT(Ids(), ElementsAre("daemon-ends"));
}

TEST_F(ProblemsTest, DaemonThatHangs) {
  view.still = 3.9;
  EXPECT_THAT(Ids(), IsEmpty());
  view.still = 5;
  EXPECT_THAT(Ids(), ElementsAre("daemon-hung"));
  EXPECT_TRUE(Look().is_hung);
  view.still = 0;
  EXPECT_THAT(Ids(), IsEmpty());
  // The translator runs: it does not hang.
  view.still = 5;
  view.engine = 3;
  EXPECT_THAT(Ids(), IsEmpty());
}

TEST_F(ProblemsTest, DaemonWhosePassesFail) {
  Start();
  view.still = 5;
  for (int i = 0; i < 20; ++i) {
    Say(LogEvent::kOther, "Could not open directory /played/");
    Say(LogEvent::kOther, Format("Adding %d", i));
  }
  EXPECT_THAT(Ids(), ElementsAre("daemon-failing"));
  EXPECT_EQ("Each pass of the daemon fails: Could not open directory /played/", Sentence());
  // Another problem is the cause.
  rmdir((run / "in").c_str());
  EXPECT_THAT(Ids(), ElementsAre("input-missing:a"));
  run.MakeDirectory("in");
  view.still = 0;
  EXPECT_THAT(Ids(), IsEmpty());
  view.still = 5;
  Say(LogEvent::kOther, "Created new input directory a");
  EXPECT_THAT(Ids(), IsEmpty());
}

TEST_F(ProblemsTest, LocksOfOtherProcesses) {
  for (const std::string name : {"out", "in"}) {
    const int lock = open((run / name).c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t other = fork();
    if (other == 0) {  // The lock belongs to all processes that have the descriptor.
      _exit(flock(lock, LOCK_EX));
    }
    int end = -1;
    ASSERT_EQ(other, waitpid(other, &end, 0));
    ASSERT_EQ(0, end);
    view.still = 1;
    EXPECT_THAT(Ids(), IsEmpty());
    view.still = 5;
    Await({"locked:" + run / name + (name == "in" ? "/" : "")});
    EXPECT_TRUE(problems->IsLocked());
    EXPECT_FALSE(Look().is_hung);
    close(lock);
    EXPECT_THAT(Ids(), ElementsAre("daemon-hung"));
    EXPECT_FALSE(problems->IsLocked());
  }
}

TEST_F(ProblemsTest, DaemonDoesNotWaitForItsOwnLock) {
  const int lock = open((run / "out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, flock(lock, LOCK_EX));
  view.daemon = getpid();
  view.still = 5;
  for (int i = 0; i < 5; ++i) {
    EXPECT_THAT(Ids(), ElementsAre("daemon-hung"));
  }
  EXPECT_FALSE(problems->IsLocked());
  close(lock);
}

}  // namespace
