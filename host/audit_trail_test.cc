// The audit trail as the running host writes it: calls made through the real TCP server on
// loopback (plain and TLS), by the contract's proxy, each read back from a recording sink; and
// the entry of a caller the allow-list refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "host/windows_service.h"
#include "platform/exception.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "platform/testing/recording_audit_sink.h"
#include "platform/tls_certificates.h"
#include "remoting/remote_service.h"
#include "remoting/tcp_channel.h"
#include "service/VantryService_Impl.h"

namespace vantry {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A remote caller of the host's VantryService.
class Caller {
 public:
  Caller(const std::string& host, int port, std::shared_ptr<const TlsContext> tls = nullptr) {
    channel_.SetHost(host);
    channel_.SetPort(port);
    channel_.SetTlsContext(std::move(tls));
    holder_.SetMessage(&message_);
    holder_.SetChannel(&channel_);
    service_ = holder_.GetService<IVantryService>(kIVantryServiceGuid);
  }
  // Returns the proxy; tests either bind a reference to it or call through (*caller).
  IVantryService& operator*() { return *service_; }

 private:
  TROBinMessage message_;
  TROTCPChannel channel_;
  TRORemoteService holder_;
  std::shared_ptr<IVantryService> service_;
};

// Members are initialised in declaration order: tls_port_, home_ and audit_ exist before host_ is
// built, so Options() can read them. drives_ comes before file_system_, and file_system_ and
// clock_ before both host_ and registration_.
class AuditTrailTest : public ::testing::Test {
 protected:
  // `tls_port`: the TLS listener's port (0: any free one); none: no TLS listener.
  explicit AuditTrailTest(std::optional<int> tls_port = {})
      : tls_port_(tls_port),
        file_system_(drives_),
        clock_(45000.5),
        host_(Options(), drives_, file_system_, clock_),
        registration_(file_system_, host_, clock_) {}
  // Runs before any member is destroyed, so the host stops while the registration, the sink and
  // the file system it was given still exist.
  ~AuditTrailTest() override { host_.ServiceStop(); }

  // The plain listener is given port 0. Tests read the port actually bound from
  // ROServer().GetPort(). Warnings are discarded, and every entry goes to audit_.
  THostOptions Options() {
    THostOptions options{home_.path(), 0, "127.0.0.1"};
    options.tls_port = tls_port_;
    options.warn = [](const std::string&) {};
    options.audit = &audit_;
    return options;
  }
  // `name` in the home directory as callers name it: "Z:\tmp\vantry-XXXXXX\name".
  std::string Win(const std::string& name) const {
    std::string path = "Z:" + home_.path() + "/" + name;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }
  // Creates the parent directories first, so nested names such as "backups/db.fdb.1" work. Writes
  // in binary, so the bytes are exact.
  void Write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(
        std::filesystem::path(home_.path() + "/" + name).parent_path());
    std::ofstream(home_.path() + "/" + name, std::ios::binary) << bytes;
  }
  // Valid only after ServiceStart, because the port is read from the running listener.
  Caller Plain() { return Caller("127.0.0.1", host_.ROServer().GetPort()); }
  // The entries written since the last call.
  std::vector<AuditEntry> Fresh() {
    // The sink keeps every entry, and seen_ counts those already returned. Example: with seen_ = 1
    // and three entries, this returns entries 1 and 2 and sets seen_ to 3.
    std::vector<AuditEntry> all = audit_.Entries();
    std::vector<AuditEntry> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  std::optional<int> tls_port_;
  TempDir home_;
  DriveMap drives_;
  PosixFileSystem file_system_;
  FixedClock clock_;
  RecordingAuditSink audit_;
  TWindowsService host_;
  VantryServiceRegistration registration_;
  size_t seen_ = 0;
};

// What one entry must say; CALLER and DURATION are checked for every entry alike.
struct Expected {
  std::string operation;
  std::vector<std::string> paths;
  // Below zero means the entry carries no byte count, so its message ends with just ": outcome".
  int64_t bytes;
  std::string outcome;
};

void ExpectEntry(const AuditEntry& entry, const Expected& expected) {
  SCOPED_TRACE(entry.message);
  EXPECT_EQ(entry.operation, expected.operation);
  EXPECT_THAT(entry.paths, ElementsAreArray(expected.paths));
  EXPECT_EQ(entry.bytes, expected.bytes);
  EXPECT_EQ(entry.outcome, expected.outcome);
  // Priority follows the outcome alone: info for "ok", warning for anything else, including "no
  // source".
  EXPECT_EQ(entry.priority, expected.outcome == "ok" ? kAuditPriorityInfo : kAuditPriorityWarning);
  // The port must be nonzero, and the certificate empty, because these calls use the plain
  // listener.
  EXPECT_THAT(entry.caller, MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));
  EXPECT_TRUE(entry.certificate.empty());
  EXPECT_GE(entry.seconds, 0);
  EXPECT_THAT(entry.message, ::testing::StartsWith(expected.operation + " "));
  // Example: outcome ok with 5 bytes must end in ": ok, 5 bytes"; Exception with -1 must end in ":
  // Exception".
  EXPECT_THAT(entry.message,
              ::testing::EndsWith(
                  expected.bytes < 0 ? ": " + expected.outcome
                                     : Format(": %s, %d bytes", expected.outcome, expected.bytes)));
}

TEST_F(AuditTrailTest, EveryOperationThatTouchesAFileWritesOneEntry) {
  host_.ServiceStart();
  Write("a.bak", "12345");
  Write("backups/db.fdb.1", "old");
  Write("backups/db.fdb.2", "newer");
  Write("backups/db.fdb.3", "newest");
  // Ages the three backups to 3, 2 and 1 days, making db.fdb.1 the oldest. That is the only file
  // the aggressive reclamation below is expected to delete, and its 3 bytes are the entry's byte
  // count.
  auto now = std::filesystem::file_time_type::clock::now();
  for (int day = 1; day <= 3; ++day) {
    std::filesystem::last_write_time(home_.path() + Format("/backups/db.fdb.%d", day),
                                     now - std::chrono::hours(24 * (4 - day)));
  }
  Caller caller = Plain();
  IVantryService& service = *caller;
  const std::string chunk = "0123456789";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<Expected> entries;
  };
  // The cases run in order and build on each other. a.bak is copied to sub/b.bak, moved to c.bak,
  // renamed to d.bak, then deleted. Deleting the now missing d.bak still returns true, but with no
  // byte count. in/db.fbk, written by the two-chunk reception, is then the target of the failing
  // chunk and the source of the send.
  const Case cases[] = {
      {"copy",
       [&] { service.CopyFile(Win("a.bak"), Win("sub/b.bak")); },
       {{"CopyFile", {Win("a.bak"), Win("sub/b.bak")}, 5, "ok"}}},
      {"copy of a missing file",
       [&] { EXPECT_THROW(service.CopyFile(Win("none"), Win("x")), Exception); },
       {{"CopyFile", {Win("none"), Win("x")}, -1, "Exception"}}},
      {"move",
       [&] { service.MoveFile(Win("sub/b.bak"), Win("c.bak")); },
       {{"MoveFile", {Win("sub/b.bak"), Win("c.bak")}, 5, "ok"}}},
      {"rename",
       [&] { service.RenameFile(Win("c.bak"), Win("d.bak")); },
       {{"RenameFile", {Win("c.bak"), Win("d.bak")}, -1, "ok"}}},
      {"rename onto a file",
       [&] { EXPECT_THROW(service.RenameFile(Win("d.bak"), Win("a.bak")), Exception); },
       {{"RenameFile", {Win("d.bak"), Win("a.bak")}, -1, "EOSError"}}},
      {"delete",
       [&] { EXPECT_TRUE(service.DeleteFile(Win("d.bak"))); },
       {{"DeleteFile", {Win("d.bak")}, 5, "ok"}}},
      {"delete of a missing file",
       [&] { EXPECT_TRUE(service.DeleteFile(Win("d.bak"))); },
       {{"DeleteFile", {Win("d.bak")}, -1, "ok"}}},
      {"directory",
       [&] { service.CreateDirectory(Win("made/deeper")); },
       {{"CreateDirectory", {Win("made/deeper")}, -1, "ok"}}},
      {"archive",
       [&] { service.ArchiveFile(Win("a.bak")); },
       {{"ArchiveFile", {Win("a.bak"), Win("a.zip")}, 5, "ok"}}},
      {"reclamation names what it deleted",
       [&] {
         // Its entry lists the database, the directory, then each deleted file; Summary names only
         // the first two of these.
         service.MakeSpaceOnDiskForBackup(Win("data/db.fdb"), Win("backups"), vantrydsAgressive);
       },
       {{"MakeSpaceOnDiskForBackup",
         {Win("data/db.fdb"), Win("backups"), Win("backups/db.fdb.1")},
         3,
         "ok"}}},
      {"reception: only the chunk that completes the file",
       [&] {
         auto first = std::make_unique<TROBinaryMemoryStream>(chunk.substr(0, 6));
         // The 6-byte chunk leaves the 10-byte file incomplete and writes no entry. Only the chunk
         // at offset 6 that completes it does.
         service.ReceiveBackup(Win("in/db.fbk"), 10, 0, first.get());
         auto last = std::make_unique<TROBinaryMemoryStream>(chunk.substr(6));
         service.ReceiveBackup(Win("in/db.fbk"), 10, 6, last.get());
       },
       {{"ReceiveBackup", {Win("in/db.fbk")}, 10, "ok"}}},
      {"reception: a chunk that fails",
       [&] {
         auto whole = std::make_unique<TROBinaryMemoryStream>(chunk);
         // in/db.fbk is already complete, so writing the whole 10 bytes at offset 0 again is
         // refused.
         EXPECT_THROW(service.ReceiveBackup(Win("in/db.fbk"), 10, 0, whole.get()), Exception);
       },
       {{"ReceiveBackup", {Win("in/db.fbk")}, 10, "EAssertionFailed"}}},
      {"sending, and the reception it causes here",
       [&] {
         // The target is this same host, so the ReceiveBackup entry for the copy is written before
         // the SendBackup entry that caused it.
         service.SendBackup(Win("in/db.fbk"), Format("127.0.0.1:%d", host_.ROServer().GetPort()),
                            Win("again/db.fbk"));
       },
       {{"ReceiveBackup", {Win("again/db.fbk")}, 10, "ok"},
        {"SendBackup", {Win("in/db.fbk"), Win("again/db.fbk")}, 10, "ok"}}},
      {"sending a missing file",
       [&] { service.SendBackup(Win("none"), "127.0.0.1:1", "x"); },
       {{"SendBackup", {Win("none"), "x"}, -1, "no source"}}},
      {"calls that touch no file",
       [&] {
         service.FileExists(Win("a.zip"));
         service.GetFileSize(Win("a.zip"));
         service.MigrateToServer();
         service.MigrateAllDatabases();
         service.GetBackupFileNames(Win("*"));
       },
       {}},
  };
  // The count is checked with ASSERT, so a mismatch stops the test before the indexing below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    std::vector<AuditEntry> entries = Fresh();
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) ExpectEntry(entries[i], c.entries[i]);
  }
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/backups/db.fdb.1"));
  // The last case writes no entry and the one before it writes one, so the second-to-last entry
  // overall is the successful SendBackup. Its target is the receiving server's address.
  EXPECT_EQ(audit_.Entries()[audit_.Entries().size() - 2].target,
            Format("127.0.0.1:%d", host_.ROServer().GetPort()));
}

TEST_F(AuditTrailTest, ARefusedCallerIsEnteredWithItsPortOncePerAddressAndMinute) {
  std::ofstream(home_.path() + "/AllowedSourceIPs.txt") << "127.0.0.1\n";
  host_.ServiceStart();
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    Socket refused = Socket::Create();
    refused.Bind("127.0.0.2", 0);
    ports.push_back(refused.LocalPort());
    refused.Connect("127.0.0.1", host_.ROServer().GetPort());
    // Receiving 0 bytes after the socket turns readable means the server closed the connection
    // without sending anything.
    ASSERT_TRUE(refused.WaitReadable(10000));
    char byte;
    EXPECT_EQ(refused.Receive(&byte, 1), 0u);
  }
  std::vector<AuditEntry> entries = Fresh();
  ASSERT_EQ(entries.size(), 1u);
  const std::string caller = Format("127.0.0.2:%d", ports[0]);
  EXPECT_EQ(entries[0].caller, caller);
  EXPECT_EQ(entries[0].operation, "Connect");
  EXPECT_EQ(entries[0].outcome, "refused");
  EXPECT_EQ(entries[0].priority, kAuditPriorityWarning);
  EXPECT_EQ(entries[0].message,
            "refused a caller from " + caller + ": not in AllowedSourceIPs.txt");
}

TEST_F(AuditTrailTest, AFastTransferIsEnteredWhenItFinishesAndWhenItCannotOpen) {
  // The setting must be in place before ServiceStart. With it, the receiving side enters
  // FinishTransfer instead of ReceiveBackup, still before the sender's SendBackup entry.
  std::ofstream(home_.path() + "/Vantry.ini") << "[Transfer]\nFastTransfer=1\n";
  host_.ServiceStart();
  const int64_t size = 300000;
  Write("src.fbk", std::string(static_cast<size_t>(size), 'x'));
  Caller caller = Plain();
  const std::string self = Format("127.0.0.1:%d", host_.ROServer().GetPort());
  (*caller).SendBackup(Win("src.fbk"), self, Win("dst/src.fbk"));
  std::vector<AuditEntry> entries = Fresh();
  ASSERT_EQ(entries.size(), 2u);
  ExpectEntry(entries[0], {"FinishTransfer", {Win("dst/src.fbk")}, size, "ok"});
  ExpectEntry(entries[1], {"SendBackup", {Win("src.fbk"), Win("dst/src.fbk")}, size, "ok"});

  // The file is there now: the transfer cannot open, and the sender's call fails.
  EXPECT_THROW((*caller).SendBackup(Win("src.fbk"), self, Win("dst/src.fbk")), Exception);
  entries = Fresh();
  // Other entries may come between the failed open and the failed send, so only the first and the
  // last are checked.
  ASSERT_GE(entries.size(), 2u);
  ExpectEntry(entries.front(), {"OpenTransfer", {Win("dst/src.fbk")}, size, "EAssertionFailed"});
  EXPECT_EQ(entries.back().operation, "SendBackup");
  EXPECT_NE(entries.back().outcome, "ok");
}

class TlsAuditTrailTest : public AuditTrailTest {
 protected:
  // Passing 0 asks for a TLS listener on any free port.
  TlsAuditTrailTest() : AuditTrailTest(0) {}
  // SetUp runs after the fixture is constructed but before the test body calls ServiceStart, so
  // the host reads this Vantry.ini when it starts. Both certificates are issued for localhost and
  // 127.0.0.1. Only "operator" is in AllowedClientNames.
  void SetUp() override {
    const std::string ca = certs_.path() + "/ca";
    MakeCertificateAuthority(ca + ".crt", ca + ".key", "audit CA");
    for (const char* name : {"dbserver", "operator"}) {
      IssueCertificate(ca + ".crt", ca + ".key", certs_.path() + "/" + name + ".crt",
                       certs_.path() + "/" + name + ".key", name, {"localhost", "127.0.0.1"});
    }
    std::ofstream(home_.path() + "/Vantry.ini")
        << "[TLS]\nCertificateFile=" << certs_.path() << "/dbserver.crt\nKeyFile=" << certs_.path()
        << "/dbserver.key\nClientCAFile=" << ca << ".crt\nAllowedClientNames=operator\n";
  }
  // A client that presents the operator certificate and checks the server against the test CA.
  std::shared_ptr<const TlsContext> Client() const {
    return std::make_shared<TlsContext>(
        TlsRole::kClient, TlsConfig{.certificate_file = certs_.path() + "/operator.crt",
                                    .key_file = certs_.path() + "/operator.key",
                                    .ca_file = certs_.path() + "/ca.crt"});
  }
  TempDir certs_;
};

TEST_F(TlsAuditTrailTest, AnEntryOverTlsNamesTheCallersCertificate) {
  host_.ServiceStart();
  ASSERT_TRUE(host_.ROTLSServer().Active());
  Write("gone.bak", "xy");
  Caller caller(Format("tls://localhost:%d", host_.ROTLSServer().GetPort()), 0, Client());
  EXPECT_TRUE((*caller).DeleteFile(Win("gone.bak")));
  std::vector<AuditEntry> entries = Fresh();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].operation, "DeleteFile");
  EXPECT_EQ(entries[0].certificate, "operator");
  // The certificate name appears in parentheses after the caller. The 2 bytes are the size of
  // "xy".
  EXPECT_THAT(entries[0].message, ::testing::HasSubstr("(operator): ok, 2 bytes"));
  EXPECT_THAT(entries[0].caller, MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));
}

// A caller the handshake refuses is entered as one the allow-list refuses, with the reason.
TEST_F(TlsAuditTrailTest, ACallerRefusedInTheHandshakeIsEnteredWithTheReason) {
  host_.ServiceStart();
  auto no_certificate = std::make_shared<TlsContext>(
      TlsRole::kClient, TlsConfig{.ca_file = certs_.path() + "/ca.crt"});
  // This context has only the CA and no client certificate, so the server has nothing to check
  // against ClientCAFile.
  Caller caller(Format("tls://localhost:%d", host_.ROTLSServer().GetPort()), 0, no_certificate);
  EXPECT_THROW((*caller).FileExists(Win("any")), std::exception);
  // The client's exception does not guarantee the server has already written its entry, so the
  // test waits up to 30 seconds for one.
  ASSERT_TRUE(audit_.WaitFor(1, std::chrono::seconds(30)));
  std::vector<AuditEntry> entries = Fresh();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].operation, "Connect");
  EXPECT_EQ(entries[0].outcome, "refused");
  EXPECT_THAT(entries[0].message,
              MatchesRegex("refused a caller from 127\\.0\\.0\\.1:[0-9]+: TLS handshake failed: .*"
                           "no certificate"));
}

}  // namespace
}  // namespace vantry
