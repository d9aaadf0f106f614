/*
 * Checks ParseSettings, ParseServerSettings and ParseDriveRoots against parsed INI text. Most
 * cases start from Defaults(), the expected result of an empty file read with executable directory
 * "Z:\opt\vantry\", and change only the fields the case sets. They then compare whole structs, so
 * a stray change to any other field also fails. PrintTo lets gtest show a mismatched THostSettings
 * as the one-line DescribeSettings text.
 */
#include "host/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace vantry {

// Wraps the settings with an empty server list, so OtherTargetServers always prints empty in
// failure output.
void PrintTo(const THostSettings& s, std::ostream* os) { *os << DescribeSettings({s, {}}); }

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kExecutableDir[] = "Z:\\opt\\vantry\\";

// Only the four path defaults depend on the executable directory; every other field keeps
// THostSettings' own default.
THostSettings Defaults() {
  THostSettings s;
  s.DefaultBackupPath = "Z:\\opt\\vantry\\DefaultBackup";
  s.DefaultDatabasePath = "Z:\\opt\\vantry\\DefaultDatabase";
  s.AlternateBackupPath = "Z:\\opt\\vantry\\DefaultAlternateBackupPath";
  s.AlternateRestorePath = "Z:\\opt\\vantry\\DefaultAlternateRestorePath";
  return s;
}

TEST(SettingsTest, EmptyFileGivesEveryDefault) {
  TSettingsRead read = ParseSettings(IniFile(), kExecutableDir);
  // The defaults are also spelled out one by one, so a change to THostSettings' own defaults fails
  // here instead of passing unseen through Defaults().
  EXPECT_EQ(read.settings, Defaults());
  EXPECT_EQ(read.settings.AllowedBackups, 1);
  EXPECT_EQ(read.settings.MaxBackupTimeMinutes, 60);
  EXPECT_EQ(read.settings.BackupPeriodStartHour, 23);
  EXPECT_EQ(read.settings.BackupPeriodEndHour, 5);
  EXPECT_TRUE(read.settings.FBIsClassic);
  EXPECT_FALSE(read.settings.MigrateAllDatabases);
  EXPECT_FALSE(read.settings.MigrateUsingClone);
  EXPECT_FALSE(read.settings.FastTransfer);
  EXPECT_EQ(read.settings.MigrationTargetServer, "");
  EXPECT_EQ(read.settings.DefaultDeleteStrategy, "CAREFUL");
  EXPECT_THAT(read.other_target_servers, IsEmpty());
}

struct SettingsCase {
  const char* name;
  const char* ini;
  // Turns a copy of Defaults() into the expected result; an empty lambda means the file's text
  // must change nothing.
  std::function<void(THostSettings&)> expect;  // applied to the defaults
};

TEST(SettingsTest, ValuesAndTheirEdgeCases) {
  // Cases with an empty lambda assert that a value is ignored and its default kept. These include
  // a Boolean given as "true", a word as a count, an explicit empty migration target, and a key in
  // the wrong section.
  const SettingsCase cases[] = {
      {"base directory is the base of the path defaults",
       "[Vantry]\nBaseDefaultDirectory=D:\\Data",
       [](THostSettings& s) {
         // The missing backslash is added, so each default is "D:\Data\" plus its name.
         s.DefaultBackupPath = "D:\\Data\\DefaultBackup";
         s.DefaultDatabasePath = "D:\\Data\\DefaultDatabase";
         s.AlternateBackupPath = "D:\\Data\\DefaultAlternateBackupPath";
         s.AlternateRestorePath = "D:\\Data\\DefaultAlternateRestorePath";
       }},
      {"base with its backslash gets no second one",
       "[Vantry]\nBaseDefaultDirectory=D:\\Data\\\nDefaultDatabasePath=E:\\Db",
       [](THostSettings& s) {
         // The backslash is not doubled, and an explicit DefaultDatabasePath replaces the default
         // built from the base.
         s.DefaultBackupPath = "D:\\Data\\DefaultBackup";
         s.DefaultDatabasePath = "E:\\Db";
         s.AlternateBackupPath = "D:\\Data\\DefaultAlternateBackupPath";
         s.AlternateRestorePath = "D:\\Data\\DefaultAlternateRestorePath";
       }},
      {"empty base stays empty", "[Vantry]\nBaseDefaultDirectory=",
       [](THostSettings& s) {
         // An empty base is a present value, so it replaces the executable directory instead of
         // falling back to it.
         s.DefaultBackupPath = "DefaultBackup";
         s.DefaultDatabasePath = "DefaultDatabase";
         s.AlternateBackupPath = "DefaultAlternateBackupPath";
         s.AlternateRestorePath = "DefaultAlternateRestorePath";
       }},
      {"path with trailing backslash kept", "[Vantry]\nDefaultBackupPath=E:\\Backup\\",
       [](THostSettings& s) { s.DefaultBackupPath = "E:\\Backup\\"; }},
      {"path without trailing backslash kept", "[Vantry]\nAlternateRestorePath=E:\\Restore",
       [](THostSettings& s) { s.AlternateRestorePath = "E:\\Restore"; }},
      {"present empty path is empty", "[Vantry]\nDefaultBackupPath=",
       [](THostSettings& s) { s.DefaultBackupPath = ""; }},
      {"first other target server is the migration target",
       "[Vantry]\nOtherTargetServers=SRV1, SRV2",
       [](THostSettings& s) { s.MigrationTargetServer = "SRV1"; }},
      {"explicit empty migration target wins",
       "[Vantry]\nOtherTargetServers=SRV1\n[Migration]\nMigrationTargetServer=",
       [](THostSettings&) {}},
      {"explicit migration target", "[Migration]\nMigrationTargetServer=SRV9",
       [](THostSettings& s) { s.MigrationTargetServer = "SRV9"; }},
      {"Boolean as a word takes the default", "[Migration]\nMigrateAllDatabases=true",
       [](THostSettings&) {}},
      {"Boolean as 1", "[Migration]\nMigrateAllDatabases=1\nMigrateUsingClone=-1",
       [](THostSettings& s) { s.MigrateAllDatabases = s.MigrateUsingClone = true; }},
      {"fast transfer on, with caps",
       "[Transfer]\nFastTransfer=1\nTransferRateLimitKiB=1024\nServiceRateLimitKiB=4096\n"
       "ChunkSizeKiB=64\nConnections=3",
       [](THostSettings& s) {
         // All five keys are read from [Transfer], and none of them is clamped.
         s.FastTransfer = true;
         s.TransferRateLimitKiB = 1024;
         s.ServiceRateLimitKiB = 4096;
         s.ChunkSizeKiB = 64;
         s.Connections = 3;
       }},
      {"FBIsClassic 0", "[Vantry]\nFBIsClassic=0",
       [](THostSettings& s) { s.FBIsClassic = false; }},
      {"hexadecimal count", "[Vantry]\nAllowedBackups=0x10",
       [](THostSettings& s) { s.AllowedBackups = 16; }},
      {"word count takes the default", "[Vantry]\nAllowedBackups=many", [](THostSettings&) {}},
      {"out-of-range values stored as read",
       "[Vantry]\nBackupPeriodStartHour=99\nBackupPeriodEndHour=-1\nMaxBackupTimeMinutes=-5",
       [](THostSettings& s) {
         // Parsing does no range checks, so 99, -1 and -5 are stored as written.
         s.BackupPeriodStartHour = 99;
         s.BackupPeriodEndHour = -1;
         s.MaxBackupTimeMinutes = -5;
       }},
      {"names in any case, strategy upper-cased",
       "[vantry]\nallowedbackups=3\ndefaultdeletestrategy=moderate\n[MIGRATION]\nmigrateusingclone=1",
       [](THostSettings& s) {
         // Section and key names match in any case, and the strategy "moderate" becomes
         // "MODERATE".
         s.AllowedBackups = 3;
         s.DefaultDeleteStrategy = "MODERATE";
         s.MigrateUsingClone = true;
       }},
      {"strategy upper-casing changes only a to z",
       "[Vantry]\nDefaultDeleteStrategy=aggr\xe9ssive",
       [](THostSettings& s) { s.DefaultDeleteStrategy = "AGGR\xe9SSIVE"; }},
      {"keys in the wrong section are not read", "[Migration]\nAllowedBackups=4",
       [](THostSettings&) {}},
  };
  // Each case starts from a fresh Defaults(), so no case leaks changes into the next, and the case
  // name tags any failing comparison.
  for (const SettingsCase& c : cases) {
    THostSettings expected = Defaults();
    c.expect(expected);
    EXPECT_EQ(ParseSettings(IniFile::Parse(c.ini), kExecutableDir).settings, expected) << c.name;
  }
}

TEST(SettingsTest, OtherTargetServersKeepOrderAndDuplicates) {
  TSettingsRead read = ParseSettings(
      IniFile::Parse("[Vantry]\nOtherTargetServers=SRV2 SRV1,SRV2,\"NEW SRV\""), kExecutableDir);
  EXPECT_THAT(read.other_target_servers, ElementsAre("SRV2", "SRV1", "SRV2", "NEW SRV"));
  // The migration target defaults to the first item as listed, even though that item repeats
  // later.
  EXPECT_EQ(read.settings.MigrationTargetServer, "SRV2");
}

TEST(SettingsTest, DrivesSectionTakesOneLetterKeysWithAbsoluteDirectories) {
  IniFile ini = IniFile::Parse(
      "[Drives]\nD=/srv/firebird/backup\ne=/mnt/e\nXY=/ignored\nF=relative/dir\nG=\n");
  // The key "e" is upper-cased to 'E'. "XY" and "relative/dir" are dropped, and G's empty value
  // stays as an entry.
  EXPECT_EQ(ParseDriveRoots(ini), (DriveMap::Roots{
                                      {'D', "/srv/firebird/backup"}, {'E', "/mnt/e"}, {'G', ""}}));
  EXPECT_THAT(ParseDriveRoots(IniFile()), IsEmpty());
}

TEST(SettingsTest, ServerSettingsDefaultToThePlainListenerOnEveryAddressAndNoTls) {
  // The home directory matters only for relative TLS file names, so with an empty file its value
  // has no effect.
  TServerSettings none = ParseServerSettings(IniFile(), "/etc/vantry");
  EXPECT_EQ(none.listen_address, "0.0.0.0");
  EXPECT_EQ(none.tls_port, 0);
  EXPECT_FALSE(none.HasCertificate());
  EXPECT_FALSE(none.audit_journal);  // no journal entries without the file
  EXPECT_TRUE(ParseServerSettings(IniFile::Parse("[Audit]\nJournal=1\n"), "/").audit_journal);

  TServerSettings s = ParseServerSettings(
      IniFile::Parse("[Vantry]\nListenAddress=127.0.0.1\n[TLS]\nPort=8091\n"
                     "CertificateFile=tls/server.crt\nKeyFile=/k/server.key\n"
                     "ClientCAFile=ca.crt\nAllowedClientNames=operator, srv2\nMinVersion=1.2\n"
                     "ListenAddress=10.0.0.1\n"),
      "/etc/vantry");
  EXPECT_EQ(s.listen_address, "127.0.0.1");
  EXPECT_EQ(s.tls_port, 8091);
  EXPECT_EQ(s.tls_listen_address, "10.0.0.1");
  // "tls/server.crt" and "ca.crt" are relative and are joined under "/etc/vantry"; "/k/server.key"
  // is absolute and kept as it is.
  EXPECT_EQ(s.tls.certificate_file, "/etc/vantry/tls/server.crt");
  EXPECT_EQ(s.tls.key_file, "/k/server.key");
  EXPECT_EQ(s.tls.ca_file, "/etc/vantry/ca.crt");
  EXPECT_THAT(s.tls.allowed_peer_names, ElementsAre("operator", "srv2"));
  EXPECT_TRUE(s.tls.allow_tls12);

  // Values that are no address, no port or no known version keep their defaults.
  TServerSettings bad = ParseServerSettings(
      IniFile::Parse("[Vantry]\nListenAddress=localhost\n[TLS]\nPort=70000\nMinVersion=1.0\n"),
      "/etc/vantry");
  // "localhost" is not a dotted IPv4 address, 70000 is above 65535, and "1.0" is not "1.2", so
  // each keeps its default.
  EXPECT_EQ(bad.listen_address, "0.0.0.0");
  EXPECT_EQ(bad.tls_port, 0);
  EXPECT_FALSE(bad.tls.allow_tls12);
}

TEST(SettingsTest, RestrictTargetsIsOffUnlessSet) {
  // The empty file and the explicit 1 pin down both sides of the RestrictTargets default.
  EXPECT_FALSE(ParseSettings(IniFile(), kExecutableDir).settings.RestrictTargets);
  EXPECT_TRUE(ParseSettings(IniFile::Parse("[Vantry]\nRestrictTargets=1\n"), kExecutableDir)
                  .settings.RestrictTargets);
}

}  // namespace
}  // namespace vantry
