/*
 * Tests the service host's lifecycle (start, pause, continue, stop), its reading of Vantry.ini and
 * AllowedSourceIPs.txt, its remote-call server and refusal of unlisted callers, and its optional
 * metrics and health listener. The fixture builds one TWindowsService over a temporary home
 * directory, a drive map, a file system that can report whether the host lock was held, and a
 * fixed clock. Warnings are captured under a mutex. Tests drive the host's public calls and then
 * check the results through its getters, real sockets and plain HTTP requests.
 */
#include "host/windows_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "host/testing/exposition.h"
#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/identity.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "remoting/dispatch.h"
#include "remoting/tcp_channel.h"

namespace vantry {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Records, for every file opened, whether the host lock was held by the opening thread (another
// thread then cannot take it).
class LockCheckingFileSystem : public PosixFileSystem {
 public:
  using PosixFileSystem::PosixFileSystem;
  // Probes the lock from a second thread before each open. A recursive_mutex lets its owner
  // relock, so only another thread's try_lock reveals whether the lock is held. The open itself is
  // then passed on unchanged.
  std::unique_ptr<File> OpenFile(const std::string& path, FileAccess access, FileShare share,
                                 FileDisposition disposition) override {
    // Nothing is recorded until a test installs the host's lock, so other tests see plain POSIX
    // behaviour.
    if (host_lock != nullptr) {
      // launch::async forces a separate thread, and get() blocks until that probe has answered.
      bool free = std::async(std::launch::async, [this] {
                    bool taken = host_lock->try_lock();
                    // The probe releases the lock at once, so it never keeps the host waiting on
                    // it.
                    if (taken) host_lock->unlock();
                    return taken;
                  }).get();
      // Records true when the probe could not take the lock, that is, when it was held at the
      // moment of opening.
      opened_under_lock.push_back(!free);
    }
    return PosixFileSystem::OpenFile(path, access, share, disposition);
  }
  std::recursive_mutex* host_lock = nullptr;
  // Holds one entry per file opened while host_lock is set, in opening order.
  std::vector<bool> opened_under_lock;
};

class WindowsServiceTest : public ::testing::Test {
 protected:
  // home_ is declared before host_, so home_.path() already exists when the host is built. Port 0
  // lets the system choose the server port, which tests then read through ROServer().GetPort().
  // The clock stays at its fixed value until a test calls Set.
  WindowsServiceTest()
      : file_system_(drives_),
        clock_(45000.5),
        host_(CapturingWarnings(THostOptions{home_.path(), 0, "127.0.0.1"}), drives_,
              file_system_, clock_) {}

  THostOptions CapturingWarnings(THostOptions options) {
    // The mutex lets the host call this callback from any thread while the test reads warnings
    // concurrently.
    options.warn = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(warnings_lock_);
      warnings_.push_back(text);
    };
    return options;
  }
  std::vector<std::string> Warnings() {
    // Returns a copy taken under the lock, so the caller can inspect it while the host keeps
    // appending.
    std::lock_guard<std::mutex> lock(warnings_lock_);
    return warnings_;
  }
  // Connects from `address` and waits until the host closes the connection unanswered; returns
  // the port the connection came from.
  int ConnectRefused(const char* address) {
    // Binding to a chosen loopback address with port 0 gives the host a distinct source address
    // and lets the test learn the ephemeral port that the warning will quote.
    Socket refused = Socket::Create();
    refused.Bind(address, 0);
    const int port = refused.LocalPort();
    refused.Connect("127.0.0.1", host_.ROServer().GetPort());
    // This is a bounded wait. If the host never closes the connection, the test records a failure
    // but still returns the port so later checks can run.
    if (!refused.WaitReadable(10000)) {
      ADD_FAILURE() << "the connection from " << address << " stayed open";
      return port;
    }
    char byte;
    EXPECT_EQ(refused.Receive(&byte, 1), 0u);  // an orderly close, nothing sent
    return port;
  }

  // The home directory as callers see it: "Z:\tmp\vantry-XXXXXX\".
  std::string ExecutableDir() const {
    // The default drive map has Z rooted at "/", so prefixing "Z:" and turning slashes into
    // backslashes gives the path callers use for the home directory.
    std::string dir = "Z:" + home_.path() + "\\";
    for (char& c : dir) c = c == '/' ? '\\' : c;
    return dir;
  }
  void WriteIni(const std::string& text) {
    // Binary mode writes CR and LF bytes exactly as given, which the allow-list line-ending cases
    // depend on.
    std::ofstream(home_.path() + "/Vantry.ini", std::ios::binary) << text;
  }
  void WriteAllowList(const std::string& text) {
    std::ofstream(home_.path() + "/AllowedSourceIPs.txt", std::ios::binary) << text;
  }
  // Sends `request` as one frame to the host's server from 127.0.0.1 and returns the answer.
  std::string Exchange(const std::string& request) {
    TROTCPChannel channel;
    channel.SetPort(host_.ROServer().GetPort());
    TROBinaryMemoryStream out(request), in;
    channel.DispatchStreams(out, in);
    return in.ToString();
  }
  // Opens Vantry.ini sharing nothing, as another program holding it exclusively would.
  std::unique_ptr<File> HoldIniExclusively() {
    // Opens through the same file system with FileShare::kNone, so the host's next open of the
    // file fails with a sharing error until the returned handle is released.
    return file_system_.OpenFile(ExecutableDir() + "Vantry.ini", FileAccess::kRead,
                                 FileShare::kNone, FileDisposition::kOpenExisting);
  }
  std::string HeldIniMessage() {
    // The tests compare thrown messages with StrEq, so this text must match exactly, including the
    // quoted drive-letter path.
    return "Cannot open file \"" + ExecutableDir() +
           "Vantry.ini\". The process cannot access the file because it is being used by "
           "another process.";
  }
  std::string Guid() {
    std::string computer, guid;
    // GetInstanceIdentifier fills both out-parameters, and only the GUID is kept here.
    host_.GetInstanceIdentifier(computer, guid);
    return guid;
  }
  std::vector<std::string> OtherTargetServers() {
    // The list is pre-filled with "stale" so that an empty or short result proves
    // GetOtherTargetServers replaces the list rather than appending to it.
    std::vector<std::string> servers = {"stale"};
    host_.GetOtherTargetServers(servers);
    return servers;
  }

  TempDir home_;
  // This map is shared with the file system and the host. The host rebuilds it from the [Drives]
  // section, and tests inspect it directly.
  DriveMap drives_;
  LockCheckingFileSystem file_system_;
  FixedClock clock_;
  std::mutex warnings_lock_;
  std::vector<std::string> warnings_;  // guarded by warnings_lock_
  // Declared last, so it is constructed after everything it refers to and destroyed before any of
  // it.
  TWindowsService host_;
};

// With no Vantry.ini, every path default sits below the executable directory. The housekeeping
// timer is enabled with an interval of 20000.
TEST_F(WindowsServiceTest, StartWithoutIniServesDefaultsBelowTheHomeDirectory) {
  host_.ServiceStart();
  EXPECT_EQ(host_.GetExecutableDirectory(), ExecutableDir());
  EXPECT_EQ(host_.GetSettings().DefaultBackupPath, ExecutableDir() + "DefaultBackup");
  EXPECT_EQ(host_.GetSettings().AlternateRestorePath, ExecutableDir() + "DefaultAlternateRestorePath");
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 1);
  EXPECT_EQ(host_.GetSettings().DefaultDeleteStrategy, "CAREFUL");
  EXPECT_THAT(OtherTargetServers(), IsEmpty());
  EXPECT_TRUE(host_.CleanUpTimer().Enabled());
  EXPECT_EQ(host_.CleanUpTimer().Interval(), 20000);
}

// The timer is disabled at construction. Start and Continue switch it on, while Pause and Stop
// switch it off.
TEST_F(WindowsServiceTest, TimerIsCreatedDisabledAndOnlyPauseAndStopSwitchItOff) {
  EXPECT_FALSE(host_.CleanUpTimer().Enabled());
  host_.ServiceStart();
  host_.ServicePause();
  EXPECT_FALSE(host_.CleanUpTimer().Enabled());
  host_.ServiceContinue();
  EXPECT_TRUE(host_.CleanUpTimer().Enabled());
  host_.ServiceStop();
  EXPECT_FALSE(host_.CleanUpTimer().Enabled());
}

// The service's housekeeping (the sweep of abandoned work files) runs in each start and on
// every tick of the timer; a failure of one run does not stop the next.
TEST_F(WindowsServiceTest, HousekeepingRunsAtEachStartAndOnEveryTick) {
  int runs = 0;
  // The second run throws. The tick that triggers it is called directly, so if the exception
  // escaped the tick handler, the test would abort there instead of reaching the third run.
  host_.housekeeping = [&] {
    if (++runs == 2) throw Exception("directory gone");
  };
  host_.ServiceStart();
  EXPECT_EQ(runs, 1);
  host_.timCleanUpTimer();
  host_.timCleanUpTimer();
  EXPECT_EQ(runs, 3);
  host_.ServiceStop();
  host_.ServiceStart();
  // Counts are 1 after start, 2 and 3 after the two ticks, then 4 after restarting.
  EXPECT_EQ(runs, 4);
}

TEST_F(WindowsServiceTest, GuidIsNewWithEachStartAndKeptByContinue) {
  host_.ServiceStart();
  std::string first = Guid();
  // 38 characters is the braced registry form: 36 hex digits and hyphens plus the two braces.
  ASSERT_EQ(first.size(), 38u);
  ASSERT_TRUE(TryStringToGuid(first).has_value());
  // Round-tripping through parse and format proves the string is already in canonical upper case.
  EXPECT_EQ(first, GuidToString(*TryStringToGuid(first)));  // upper case, registry form
  host_.ServicePause();
  host_.ServiceContinue();
  EXPECT_EQ(Guid(), first);
  host_.ServiceStop();
  host_.ServiceStart();
  EXPECT_NE(Guid(), first);
}

TEST_F(WindowsServiceTest, InstanceIdentifierCarriesTheComputerName) {
  host_.ServiceStart();
  std::string computer, guid;
  host_.GetInstanceIdentifier(computer, guid);
  EXPECT_EQ(computer, ComputerName());
  EXPECT_EQ(guid.size(), 38u);
}

// The second file uses lower-case section and key names, so these lookups are case-insensitive.
// MigrationTargetServer follows the first entry of OtherTargetServers.
TEST_F(WindowsServiceTest, ContinueRereadsTheSettingsFile) {
  WriteIni("[Vantry]\nAllowedBackups=2\nOtherTargetServers=A,B\n");
  host_.ServiceStart();
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 2);
  EXPECT_EQ(host_.GetSettings().MigrationTargetServer, "A");
  WriteIni("[vantry]\nallowedbackups=5\nothertargetservers=C\n");
  host_.ServiceContinue();
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 5);
  EXPECT_THAT(OtherTargetServers(), ElementsAre("C"));
  EXPECT_EQ(host_.GetSettings().MigrationTargetServer, "C");
}

// Stop clears all three lists. On restart, the target servers come back from the ini, but backup
// permissions start empty because nothing persists them.
TEST_F(WindowsServiceTest, StopForgetsTheListsAndStartBeginsEmpty) {
  WriteIni("[Vantry]\nOtherTargetServers=A,B\n");
  host_.ServiceStart();
  host_.RequestManualBackupPermission("D:\\bak\\db.fbk");
  host_.ServiceStop();
  EXPECT_THAT(OtherTargetServers(), IsEmpty());
  EXPECT_THAT(host_.GetAllowedSourceIPs(), IsEmpty());
  EXPECT_THAT(host_.GetBackupPermissions(), IsEmpty());
  host_.ServiceStart();
  EXPECT_THAT(OtherTargetServers(), ElementsAre("A", "B"));
  EXPECT_THAT(host_.GetBackupPermissions(), IsEmpty());
}

// The failing read happens before the timer is enabled, and it applies nothing: the settings keep
// the default of 1, not the file's 2.
TEST_F(WindowsServiceTest, UnreadableIniFailsStartBeforeTheTimerIsSwitchedOn) {
  WriteIni("[Vantry]\nAllowedBackups=2\n");
  std::unique_ptr<File> held = HoldIniExclusively();
  EXPECT_THAT([&] { host_.ServiceStart(); }, ThrowsMessage<EFOpenError>(StrEq(HeldIniMessage())));
  EXPECT_FALSE(host_.CleanUpTimer().Enabled());
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 1);
}

// The failed Continue keeps the previous value of 2 and leaves the service paused with the timer
// off. Once the handle is released, a retry reads 7.
TEST_F(WindowsServiceTest, FailedContinueLeavesSettingsAndPauseAsTheyWere) {
  WriteIni("[Vantry]\nAllowedBackups=2\n");
  host_.ServiceStart();
  host_.ServicePause();
  WriteIni("[Vantry]\nAllowedBackups=7\n");
  std::unique_ptr<File> held = HoldIniExclusively();
  EXPECT_THAT([&] { host_.ServiceContinue(); },
              ThrowsMessage<EFOpenError>(StrEq(HeldIniMessage())));
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 2);
  EXPECT_FALSE(host_.CleanUpTimer().Enabled());
  held.reset();
  host_.ServiceContinue();
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 7);
}

// ElementsAre(true, true) also pins the count: start opens exactly two files while a lock is
// installed, and both opens happen under the host lock.
TEST_F(WindowsServiceTest, AllowListAndSettingsFileAreReadUnderTheHostLock) {
  WriteAllowList("127.0.0.1\n");
  WriteIni("[Vantry]\nAllowedBackups=2\n");
  file_system_.host_lock = &host_.HostLock();
  host_.ServiceStart();
  EXPECT_THAT(file_system_.opened_under_lock, ElementsAre(true, true));
}

TEST_F(WindowsServiceTest, GettersTakeTheLockReentrantly) {
  host_.ServiceStart();
  // Calling a getter and ReadSettings while holding the host lock on this thread would deadlock
  // with a non-recursive mutex.
  std::lock_guard<std::recursive_mutex> lock(host_.HostLock());
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 1);
  host_.ReadSettings();
}

TEST_F(WindowsServiceTest, DrivesSectionReplacesTheDriveMapAndTheBaseDirectory) {
  // Drive letters in [Drives] are case-insensitive ("h", "d"). Z keeps its default root because
  // the section does not override it.
  WriteIni("[Drives]\nh=" + home_.path() + "\nD=/srv/firebird\n");
  host_.ServiceStart();
  EXPECT_EQ(drives_.Root('H'), home_.path());
  EXPECT_EQ(drives_.Root('d'), "/srv/firebird");
  EXPECT_EQ(drives_.Root('Z'), "/");
  // With home reachable through H, the executable directory and the paths derived from it are
  // expressed through that drive.
  EXPECT_EQ(host_.GetExecutableDirectory(), "H:\\");
  EXPECT_EQ(host_.GetSettings().DefaultBackupPath, "H:\\DefaultBackup");
  WriteIni("[Vantry]\nAllowedBackups=3\n");  // read back through H:
  host_.ServiceContinue();
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 3);
  // The map is rebuilt on each read, so a file without [Drives] drops H and the executable
  // directory returns to its Z form.
  EXPECT_EQ(drives_.Root('H'), std::nullopt);
  EXPECT_EQ(host_.GetExecutableDirectory(), ExecutableDir());
}

TEST_F(WindowsServiceTest, ADriveMapThatLeavesOutTheHomeStillLetsTheServiceReadItsFiles) {
  WriteIni("[Vantry]\nAllowedBackups=2\n");
  host_.ServiceStart();
  // Callers get one drive; Vantry.ini and the allow-list are out of their reach, not the host's.
  WriteIni("[Vantry]\nAllowedBackups=9\n[Drives]\nD=/srv/backup\nZ=\n");
  host_.ServiceContinue();
  EXPECT_EQ(drives_.Root('Z'), std::nullopt);
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 9);
  // With no drive for home, the executable directory is empty and the default backup path becomes
  // the bare relative name.
  EXPECT_EQ(host_.GetExecutableDirectory(), "");
  EXPECT_EQ(host_.GetSettings().DefaultBackupPath, "DefaultBackup");
  WriteIni("[Vantry]\nAllowedBackups=3\n[Drives]\nD=/srv/backup\nZ=\n");
  WriteAllowList("10.0.0.5\n");
  host_.ServiceContinue();
  // The ini and the allow-list are still read after Z is removed, so the host reaches its own
  // files without going through callers' drives.
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 3);
  EXPECT_THAT(host_.GetAllowedSourceIPs(), ElementsAre("10.0.0.5"));
}

TEST_F(WindowsServiceTest, AllowListKeepsEachLineAsWrittenAndDropsComments) {
  const struct {
    std::string file;
    std::vector<std::string> list;
  } kCases[] = {
      {"", {}},
      {"# office\r\n#10.0.0.5\n", {}},
      // CR, LF and CR LF end lines; empty lines are skipped; duplicates collapse; sorted.
      {"10.0.0.6\r\n10.0.0.5\n#10.0.0.7\r\n\n\n10.0.0.5\r10.0.0.8 ",
       {"10.0.0.5", "10.0.0.6", "10.0.0.8 "}},
      // Only a "#" in the first place makes a comment.
      {" #10.0.0.5\n10.0.0.5 # office\n", {" #10.0.0.5", "10.0.0.5 # office"}},
      {"host-a\nHOST-A\n", {"host-a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    WriteAllowList(c.file);
    host_.LoadAllowedSourceIPs();
    EXPECT_EQ(host_.GetAllowedSourceIPs(), c.list);
    // The source check is active exactly when the loaded list is non-empty.
    EXPECT_EQ(host_.IsSourceIPCheckActive(), !c.list.empty());
  }
}

// A missing file or a directory in the allow-list's place loads as an empty list without throwing,
// so the check switches off.
TEST_F(WindowsServiceTest, AllowListThatIsMissingOrADirectoryAdmitsEveryone) {
  WriteAllowList("10.0.0.5\n");
  host_.LoadAllowedSourceIPs();
  ASSERT_TRUE(host_.IsSourceIPCheckActive());
  std::filesystem::remove(home_.path() + "/AllowedSourceIPs.txt");
  host_.LoadAllowedSourceIPs();
  EXPECT_FALSE(host_.IsSourceIPCheckActive());
  std::filesystem::create_directory(home_.path() + "/AllowedSourceIPs.txt");
  host_.LoadAllowedSourceIPs();
  EXPECT_FALSE(host_.IsSourceIPCheckActive());
}

// Matching is an exact string comparison with no trimming or prefix match, so the empty address is
// refused too.
TEST_F(WindowsServiceTest, OnlyAnAddressSpelledExactlyIsAdmitted) {
  WriteAllowList("10.0.0.5\n10.0.0.6 \n");
  host_.LoadAllowedSourceIPs();
  EXPECT_TRUE(host_.IsSourceIPCheckActive());
  EXPECT_FALSE(host_.IsSourceIPRefused("10.0.0.5"));
  EXPECT_TRUE(host_.IsSourceIPRefused("10.0.0.6"));  // the entry has a trailing blank
  EXPECT_TRUE(host_.IsSourceIPRefused("10.0.0.50"));
  EXPECT_TRUE(host_.IsSourceIPRefused(""));
}

// The list is left empty when the read fails, so after the exception the source check is inactive.
TEST_F(WindowsServiceTest, UnreadableAllowListFailsContinueAndLeavesTheListEmpty) {
  WriteAllowList("10.0.0.5\n");
  host_.ServiceStart();
  ASSERT_TRUE(host_.IsSourceIPCheckActive());
  std::unique_ptr<File> held =
      file_system_.OpenFile(ExecutableDir() + "AllowedSourceIPs.txt", FileAccess::kRead,
                            FileShare::kNone, FileDisposition::kOpenExisting);
  EXPECT_THAT([&] { host_.ServiceContinue(); },
              ThrowsMessage<EFOpenError>(
                  StrEq("Cannot open file \"" + ExecutableDir() +
                        "AllowedSourceIPs.txt\". The process cannot access the file because it is "
                        "being used by another process.")));
  EXPECT_FALSE(host_.IsSourceIPCheckActive());
}

TEST_F(WindowsServiceTest, ServerAnswersFromTheEndOfStartToTheBeginningOfStop) {
  // A single dispatcher, named ROMessage and bound to the host's own message object, is set up at
  // construction. The server stays inactive until start.
  EXPECT_EQ(host_.ROMessage().Name(), "ROMessage");
  ASSERT_EQ(host_.ROServer().Dispatchers().Count(), 1u);
  TROMessageDispatcher& dispatcher = host_.ROServer().Dispatchers()[0];
  EXPECT_EQ(dispatcher.Name(), "ROMessage");
  EXPECT_EQ(dispatcher.Message(), &host_.ROMessage());
  EXPECT_TRUE(dispatcher.Enabled());
  EXPECT_FALSE(host_.ROServer().Active());

  host_.ServiceStart();
  ASSERT_TRUE(host_.ROServer().Active());
  const int port = host_.ROServer().GetPort();
  EXPECT_EQ(Exchange("12345"), "PROBEDOK");
  host_.ServicePause();  // remote calls are still served
  EXPECT_EQ(Exchange("12345"), "PROBEDOK");
  host_.ServiceStop();
  EXPECT_FALSE(host_.ROServer().Active());
  // The port is free for another server (which, like ours, tolerates the closed connections
  // still waiting out their time on it).
  Socket again = Socket::Create();
  // Rebinding to the same port after Stop shows the listener really released it.
  again.SetReuseAddress(true);
  again.Bind("127.0.0.1", port);
  again.Listen(1);
}

TEST_F(WindowsServiceTest, PortInUseFailsTheStart) {
  Socket taken = Socket::Create();
  taken.Bind("127.0.0.1", 0);
  taken.Listen(1);
  // This separate host asks for the port already taken by the listener above. Start must throw and
  // leave the server inactive.
  TWindowsService host(THostOptions{home_.path(), taken.LocalPort(), "127.0.0.1"}, drives_,
                       file_system_, clock_);
  EXPECT_THAT([&] { host.ServiceStart(); },
              ThrowsMessage<ECouldNotBindSocket>(
                  StrEq("Could not bind socket. Address and port are already in use.")));
  EXPECT_FALSE(host.ROServer().Active());
}

TEST_F(WindowsServiceTest, ConnectHookClosesRefusedCallersBeforeReadingAByte) {
  WriteAllowList("127.0.0.1\n");
  host_.ServiceStart();
  EXPECT_EQ(Exchange("12345"), "PROBEDOK");

  // The refused caller gets an orderly close without a byte read.
  ConnectRefused("127.0.0.2");

  WriteAllowList("127.0.0.2\n");
  host_.ServiceContinue();
  // Closed in order, or reset when the request was still unread: no answer either way.
  EXPECT_THROW(Exchange("12345"), ENetError);
}

TEST_F(WindowsServiceTest, ARefusedCallerIsReportedOncePerAddressAndMinute) {
  WriteAllowList("127.0.0.1\n");
  host_.ServiceStart();
  const int first = ConnectRefused("127.0.0.2");
  ConnectRefused("127.0.0.2");
  const int other = ConnectRefused("127.0.0.3");
  // The clock counts days, so 59.0 / 86400 is 59 seconds. The repeat from .2 after 59 seconds is
  // not reported, but the one after 61 seconds is. Because 61 seconds is only 2 seconds after the
  // unreported refusal, the minute runs from the last report, not from the last refusal.
  clock_.Set(45000.5 + 59.0 / 86400);
  ConnectRefused("127.0.0.2");
  clock_.Set(45000.5 + 61.0 / 86400);
  const int later = ConnectRefused("127.0.0.2");
  auto line = [](const char* address, int port) {
    // Each report names the source port, which is why ConnectRefused returns it.
    return Format("refused a caller from %s:%d: not in AllowedSourceIPs.txt", address, port);
  };
  EXPECT_THAT(Warnings(), ElementsAre(line("127.0.0.2", first), line("127.0.0.3", other),
                                      line("127.0.0.2", later)));
}

TEST_F(WindowsServiceTest, StartAndContinueWarnAboutWhatTheSettingsCheckFinds) {
  WriteIni("[Vantry]\nAllowedBackups=two\nDefaultDeleteStrategy=sometimes\n");
  host_.ServiceStart();
  // The values are still the ones the service has always taken for such a file.
  EXPECT_EQ(host_.GetSettings().AllowedBackups, 1);
  EXPECT_EQ(host_.GetSettings().DefaultDeleteStrategy, "SOMETIMES");
  EXPECT_EQ(Warnings().size(), 2u);
  WriteIni("[Vantry]\nAllowedBackups=2\n");
  WriteAllowList("127.0.0.0/8\n");
  host_.ServiceContinue();
  // Exactly one new warning appears, naming the CIDR entry, which is not an address the exact
  // match could admit. The corrected ini adds none.
  EXPECT_THAT(Warnings(), ElementsAre(testing::_, testing::_, testing::HasSubstr("127.0.0.0/8")));
}

using testing_exposition::Exposition;
using testing_exposition::ParseExposition;

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One GET over a fresh connection, read to the server's close.
HttpAnswer HttpGet(int port, const std::string& path) {
  Socket socket = Socket::Create();
  socket.Connect("127.0.0.1", port);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Send may write only part of the request, so this loop continues from where the last call
  // stopped.
  for (size_t sent = 0; sent < request.size();) {
    sent += socket.Send(request.data() + sent, request.size() - sent);
  }
  std::string reply;
  char buffer[4096];
  while (size_t n = socket.Receive(buffer, sizeof buffer)) reply.append(buffer, n);
  HttpAnswer answer;
  // "HTTP/1.1 " is nine characters, so characters 9 to 11 hold the status, for example "200".
  // Replies of 12 characters or fewer leave the status at 0.
  if (reply.size() > 12) answer.status = std::stoi(reply.substr(9, 3));
  size_t body = reply.find("\r\n\r\n");
  if (body != std::string::npos) answer.body = reply.substr(body + 4);
  return answer;
}

class MetricsTest : public WindowsServiceTest {
 protected:
  MetricsTest()
      : metrics_host_(Options(), drives_, file_system_, clock_) {}
  THostOptions Options() {
    THostOptions options = CapturingWarnings(THostOptions{home_.path(), 0, "127.0.0.1"});
    // Port 0 lets the system pick the metrics port. MetricsPort reports 0 when no listener is
    // open.
    options.metrics_port = 0;
    return options;
  }
  int Port() { return metrics_host_.MetricsPort(); }
  TWindowsService metrics_host_;
};

TEST_F(MetricsTest, MetricsParseBackAndCountersOnlyGrow) {
  WriteAllowList("127.0.0.1\n");
  metrics_host_.ServiceStart();
  ASSERT_GT(Port(), 0);
  HttpAnswer first = HttpGet(Port(), "/metrics");
  EXPECT_EQ(first.status, 200);
  Exposition before = ParseExposition(first.body);
  EXPECT_EQ(before.samples["vantry_up"], 1);
  EXPECT_GT(before.samples["process_threads"], 1);
  EXPECT_GT(before.samples["process_resident_memory_bytes"], 0);
  // The limit matches the AllowedBackups default of 1, since no ini is written.
  EXPECT_EQ(before.samples["vantry_backup_permissions_limit"], 1);

  Socket refused = Socket::Create();
  refused.Bind("127.0.0.2", 0);
  refused.Connect("127.0.0.1", metrics_host_.ROServer().GetPort());
  ASSERT_TRUE(refused.WaitReadable(10000));
  char byte;
  EXPECT_EQ(refused.Receive(&byte, 1), 0u);
  metrics_host_.RequestManualBackupPermission("db.fbk");

  Exposition after = ParseExposition(HttpGet(Port(), "/metrics").body);
  EXPECT_EQ(after.samples["vantry_connections_refused_total"],
            before.samples["vantry_connections_refused_total"] + 1);
  EXPECT_EQ(after.samples["vantry_backup_permissions_in_use"], 1);
  for (const auto& [sample, value] : before.samples) {
    // The family is the sample name up to any "{" label block. Only samples whose family is typed
    // as counter must not decrease between scrapes.
    std::string family = sample.substr(0, sample.find('{'));
    if (after.types[family] == "counter") {
      EXPECT_GE(after.samples[sample], value) << sample;
    }
  }
  // Unknown paths answer 404.
  EXPECT_EQ(HttpGet(Port(), "/nothing").status, 404);
}

// The databases callers named and those of [Metrics] Databases each show their newest backup,
// found as reclamation finds them; a database nobody named shows nothing.
TEST_F(MetricsTest, TheNewestBackupOfEachNamedDatabaseShowsItsAgeAndSize) {
  using std::chrono::hours;
  const auto now = std::chrono::system_clock::now();
  struct Backup {
    std::string name;
    size_t size;
    std::chrono::seconds age;
  };
  // Two backups of db.fdb, with the newer one (1 hour, 300 bytes) the one to report. other.fdb is
  // named only in [Metrics], and quiet.fdb is named nowhere.
  for (const Backup& b : {Backup{"db.fdb.1.fbk", 100, hours(3)}, Backup{"db.fdb.2.fbk", 300, hours(1)},
                          Backup{"other.fdb.fbk", 50, hours(30)}, Backup{"quiet.fdb.fbk", 10, hours(1)}}) {
    std::string path = home_.path() + "/" + b.name;
    std::ofstream(path, std::ios::binary) << std::string(b.size, 'b');
    // The modification time is set relative to the same "now" the host's clock is set to, so
    // reported ages come out near the given hours.
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(now - b.age));
  }
  std::filesystem::create_directory(home_.path() + "/db.fdb.dir");  // no backup, however new
  // The fixed clock is moved to the real present, converted to the host's local date-time form.
  clock_.Set(UnixToLocalDateTime(std::chrono::system_clock::to_time_t(now)));
  // Pointing DefaultBackupPath at the home directory makes the host look for backups where the
  // files were written.
  WriteIni("[Vantry]\nDefaultBackupPath=" + ExecutableDir() + "\n[Metrics]\nDatabases=other.fdb\n");
  metrics_host_.ServiceStart();
  // Requesting a permission is what names db.fdb as a database callers use.
  metrics_host_.RequestManualBackupPermission(ExecutableDir() + "db.fdb");

  Exposition m = ParseExposition(HttpGet(Port(), "/metrics").body);
  // A tolerance of 2 seconds absorbs the time between writing the files and scraping.
  EXPECT_NEAR(m.samples["vantry_backup_newest_age_seconds{database=\"db.fdb\"}"], 3600, 2);
  EXPECT_EQ(m.samples["vantry_backup_newest_size_bytes{database=\"db.fdb\"}"], 300);
  EXPECT_NEAR(m.samples["vantry_backup_newest_age_seconds{database=\"other.fdb\"}"], 30 * 3600, 2);
  EXPECT_EQ(m.samples["vantry_backup_newest_size_bytes{database=\"other.fdb\"}"], 50);
  EXPECT_EQ(m.samples.count("vantry_backup_newest_size_bytes{database=\"quiet.fdb\"}"), 0u);
  // The other figures of this change are there from the start, at zero.
  for (const char* sample :
       {"vantry_connections_open", "vantry_transfers_in_flight", "vantry_reclaimed_files_total",
        "vantry_tls_handshake_failures_total{reason=\"unknown_ca\"}"}) {
    // Each of these figures must appear exactly once even though nothing has happened to raise it.
    EXPECT_EQ(m.samples.count(sample), 1u) << sample;
  }
}

TEST_F(MetricsTest, HealthzAnswers503WhilePausedAnd200AfterContinue) {
  metrics_host_.ServiceStart();
  EXPECT_EQ(HttpGet(Port(), "/healthz").status, 200);
  metrics_host_.ServicePause();
  HttpAnswer paused = HttpGet(Port(), "/healthz");
  EXPECT_EQ(paused.status, 503);
  // Paused, the health check fails with a reason in the body. After Continue it passes again.
  EXPECT_EQ(paused.body, "paused: backup permissions do not expire\n");
  metrics_host_.ServiceContinue();
  EXPECT_EQ(HttpGet(Port(), "/healthz").status, 200);
  metrics_host_.ServiceStop();
  // Stop closes the metrics listener, so the port reads 0.
  EXPECT_EQ(Port(), 0);  // the listener goes with the service
}

// Without metrics_port in the options, the host opens only its remote-call server.
TEST_F(WindowsServiceTest, WithoutAMetricsPortNothingMoreListens) {
  host_.ServiceStart();
  EXPECT_EQ(host_.MetricsPort(), 0);
}

}  // namespace
}  // namespace vantry
