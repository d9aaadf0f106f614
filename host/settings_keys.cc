/*
 * Holds the table of every setting the host reads, with its section and kind, and answers lookups
 * by a linear search with SameText. Reading code calls SettingKeyOf before each read, so a key
 * read under a name or kind missing from the table throws std::logic_error at its first read.
 * IsKnownSettingSection also accepts the Drives section, whose letter keys are not listed.
 */
#include "host/settings_keys.h"

#include <stdexcept>
#include <string>

#include "host/string_lists.h"

namespace vantry {

namespace {

using K = SettingKind;

// Each section and key pair appears once, so a lookup has at most one match. Port and
// ListenAddress appear under several sections and are told apart only by the section.
constexpr SettingKey kKeys[] = {
    {"Vantry", "BaseDefaultDirectory", K::kText},
    {"Vantry", "DefaultBackupPath", K::kText},
    {"Vantry", "DefaultDatabasePath", K::kText},
    {"Vantry", "AllowedBackups", K::kInteger},
    {"Vantry", "MaxBackupTimeMinutes", K::kInteger},
    {"Vantry", "OtherTargetServers", K::kCommaList},
    {"Vantry", "AlternateBackupPath", K::kText},
    {"Vantry", "AlternateRestorePath", K::kText},
    {"Vantry", "FBIsClassic", K::kBoolean},
    {"Vantry", "BackupPeriodStartHour", K::kInteger},
    {"Vantry", "BackupPeriodEndHour", K::kInteger},
    {"Vantry", "DefaultDeleteStrategy", K::kStrategy},
    {"Vantry", "RestrictTargets", K::kBoolean},
    {"Vantry", "ListenAddress", K::kAddress},
    {"Migration", "MigrationTargetServer", K::kText},
    {"Migration", "MigrateAllDatabases", K::kBoolean},
    {"Migration", "MigrateUsingClone", K::kBoolean},
    {"TLS", "Port", K::kPort},
    {"TLS", "ListenAddress", K::kAddress},
    {"TLS", "CertificateFile", K::kText},
    {"TLS", "KeyFile", K::kText},
    {"TLS", "ClientCAFile", K::kText},
    {"TLS", "AllowedClientNames", K::kCommaList},
    {"TLS", "MinVersion", K::kTlsVersion},
    {"Transfer", "FastTransfer", K::kBoolean},
    {"Transfer", "TransferRateLimitKiB", K::kInteger},
    {"Transfer", "ServiceRateLimitKiB", K::kInteger},
    {"Transfer", "ChunkSizeKiB", K::kInteger},
    {"Transfer", "Connections", K::kInteger},
    {"Transfer", "AbandonedWorkDays", K::kInteger},
    {"Metrics", "Port", K::kPort},
    {"Metrics", "ListenAddress", K::kAddress},
    {"Metrics", "Databases", K::kCommaList},
    {"Audit", "Journal", K::kBoolean},
};

}  // namespace

std::span<const SettingKey> KnownSettingKeys() { return kKeys; }

const SettingKey* FindSettingKey(std::string_view section, std::string_view key) {
  for (const SettingKey& k : kKeys) {
    // Both parts must match, so "Port" looked up in "Vantry" gives nullptr; Port is listed only
    // under TLS and Metrics.
    if (SameText(k.section, section) && SameText(k.key, key)) return &k;
  }
  return nullptr;
}

const SettingKey& SettingKeyOf(std::string_view section, std::string_view key, SettingKind kind) {
  const SettingKey* k = FindSettingKey(section, key);
  // A wrong kind counts as a miss, so reading FBIsClassic as kInteger throws even though the key
  // is listed.
  if (k == nullptr || k->kind != kind) {
    throw std::logic_error("setting read outside its table: [" + std::string(section) + "] " +
                           std::string(key));
  }
  return *k;
}

bool IsKnownSettingSection(std::string_view section) {
  // Drives has no rows in kKeys because its keys are drive letters rather than fixed names.
  if (SameText(section, kDrivesSection)) return true;
  for (const SettingKey& k : kKeys) {
    if (SameText(k.section, section)) return true;
  }
  return false;
}

}  // namespace vantry
