/*
 * Carries out the VantryService calls against the injected FileSystem and IVantryHost, and builds
 * the class factories that create these service objects per call. Each audited file operation
 * first begins the call's notes through CurrentCallNotes. It then records the paths it was given,
 * and later the bytes and any shortfall. CopyFile and MoveFile share PrepareTransfer's checks
 * before the file system does the work. Settings and permission calls go to the host each time, so
 * a changed setting shows on the next call. The registration functions return factories whose
 * lambdas capture references, so the referenced objects must outlive them.
 */
#include "service/VantryService_Impl.h"

#include "contract/VantryLibrary_Invk.h"
#include "lib/servermaintanence/MakeDiskSpace.h"
#include "platform/exception.h"
#include "platform/file_helpers.h"
#include "platform/path_helpers.h"
#include "remoting/call_notes.h"
#include "remoting/ro_exception.h"
#include "transfer/fast_transfer_intf.h"

namespace vantry {
namespace {

// A move that replaces the target, may copy across volumes and returns only when written through.
constexpr uint32_t kTransferMoveFlags =
    kMoveFileReplaceExisting | kMoveFileCopyAllowed | kMoveFileWriteThrough;

}  // namespace

int64_t TVantryService::PrepareTransfer(const std::string& from_file_name,
                                        const std::string& to_file_name, const char* verb) {
  // The notes begin before any check, so both paths are on record even when a check below throws.
  CurrentCallNotes().Begin(TROAudit::kAlways, {from_file_name, to_file_name});
  if (!file_system_.FileExists(from_file_name)) {
    throw Exception(Format("File \"%s\" does not exist", from_file_name));
  }
  // An empty to_dir still goes to ForceDirectories, which is where a target without a directory
  // part fails.
  std::string to_dir = ExtractFilePath(to_file_name);
  // The result is not checked: a directory that could not be made fails the copy itself.
  if (to_dir.empty() || !file_system_.DirectoryExists(to_dir)) {
    ForceDirectories(file_system_, to_dir);
  }
  // The source is known to exist here, so this is its real size and not GetFileSize's 0 for a
  // missing file.
  const int64_t size = GetFileSize(from_file_name);
  CurrentCallNotes().bytes = size;
  // Twice the size is asked for also when a move stays on one volume.
  if (!(2 * size < GetFreeDiskSpace(ExtractFileDir(to_file_name)))) {
    // For example, a 10 GiB source with exactly 20 GiB free fails, since 20 < 20 is false; one
    // more free byte passes.
    throw Exception(Format("Not sufficient disk space for %s file \"%s\" to \"%s\"", verb,
                           from_file_name, to_file_name));
  }
  return size;
}

void TVantryService::CopyFile(const std::string& from_file_name, const std::string& to_file_name) {
  PrepareTransfer(from_file_name, to_file_name, "copying");
  file_system_.CopyFile(from_file_name, to_file_name);
}

void TVantryService::MoveFile(const std::string& from_file_name, const std::string& to_file_name) {
  PrepareTransfer(from_file_name, to_file_name, "moving");
  // Unlike RenameFile, this move may replace the target and cross volumes, because PrepareTransfer
  // has already checked for room.
  file_system_.MoveFile(from_file_name, to_file_name, kTransferMoveFlags);
}

bool TVantryService::RenameFile(const std::string& from_file_name,
                                const std::string& to_file_name) {
  CurrentCallNotes().Begin(TROAudit::kAlways, {from_file_name, to_file_name});
  // With no flags the move neither replaces an existing target nor copies across volumes. A
  // failure throws, so the true below is returned only after a move.
  file_system_.MoveFile(from_file_name, to_file_name, 0);
  return true;
}

bool TVantryService::DeleteFile(const std::string& file_name) {
  TROCallNotes& notes = CurrentCallNotes();
  notes.Begin(TROAudit::kAlways, {file_name});
  // A missing file counts as deleted. Directories fall here too, because FileExists is false for
  // them.
  if (!file_system_.FileExists(file_name)) return true;
  // The size is noted only when the entry can be read; otherwise the notes keep what Begin set.
  if (std::optional<FileEntry> entry = file_system_.GetFileInfo(file_name)) {
    notes.bytes = entry->size;
  }
  bool deleted = file_system_.TryDeleteFile(file_name);
  // The shortfall marks the audit entry, and the caller only sees false.
  if (!deleted) notes.shortfall = "not deleted";
  return deleted;
}

bool TVantryService::FileExists(const std::string& file_name) {
  return file_system_.FileExists(file_name);
}

void TVantryService::CreateDirectory(const std::string& directory_name) {
  TROCallNotes& notes = CurrentCallNotes();
  notes.Begin(TROAudit::kAlways, {directory_name});
  // An empty name is passed on to ForceDirectories, which throws for it instead of being skipped.
  if (directory_name.empty() || !file_system_.DirectoryExists(directory_name)) {
    // The caller is not told of a failure; the audit trail is.
    if (!ForceDirectories(file_system_, directory_name)) notes.shortfall = "not created";
  }
}

int64_t TVantryService::GetFreeDiskSpace(const std::string& backup_directory) {
  return file_system_.GetFreeBytesAvailable(backup_directory);
}

int64_t TVantryService::GetFileSize(const std::string& file_name) {
  // A missing path gives 0 instead of letting the file system call fail.
  if (!file_system_.FileExists(file_name)) return 0;
  return file_system_.GetFileSize(file_name);
}

int64_t TVantryService::GetRequiredDiskSpace(const std::string& database_file_name) {
  // This is the same factor of two that PrepareTransfer tests, although there the free space must
  // be strictly greater.
  return 2 * GetFileSize(database_file_name);
}

std::unique_ptr<FileList> TVantryService::GetBackupFileNames(const std::string& search_path) {
  auto list = std::make_unique<FileList>();
  // For example, "D:\Backups\*.fbk" gives the prefix "D:\Backups\", and a match "db.fbk" becomes
  // "D:\Backups\db.fbk".
  std::string prefix = IncludeTrailingBackslash(ExtractFilePath(search_path));
  for (const FileEntry& entry : FindFiles(file_system_, search_path)) {
    list->Add(prefix + entry.name);
  }
  return list;
}

void TVantryService::GetVantryInstanceIdentifier(std::string& computer_name, std::string& guid) {
  host_.GetInstanceIdentifier(computer_name, guid);
}

void TVantryService::MakeSpaceOnDiskForBackup(const std::string& database_file_name,
                                              const std::string& backup_directory,
                                              TVantry_DeleteStrategyType delete_strategy_type) {
  // The host records the database and directory before reclamation starts, so this happens even
  // when reclamation throws.
  host_.NoteDatabase(database_file_name, backup_directory);
  TROCallNotes& notes = CurrentCallNotes();
  notes.Begin(TROAudit::kAlways, {database_file_name, backup_directory});
  // The enumeration goes across as a plain int. A value outside it fails the strategy assertion
  // before any file is deleted.
  DeletedBackups deleted =
      vantry::MakeSpaceOnDiskForBackup(file_system_, clock_, database_file_name, backup_directory,
                                       static_cast<int>(delete_strategy_type));
  // The host counters get the number of files and the bytes actually removed, not the amount asked
  // for.
  host_.CountActivity(THostActivity::kReclaimedFiles, static_cast<int64_t>(deleted.names.size()));
  host_.CountActivity(THostActivity::kReclaimedBytes, deleted.bytes);
  // The audit trail names what went: the two paths asked with, then every file deleted.
  notes.paths.insert(notes.paths.end(), std::make_move_iterator(deleted.names.begin()),
                     std::make_move_iterator(deleted.names.end()));
  // Replaces any earlier byte count with the total that was deleted.
  notes.bytes = deleted.bytes;
}

std::string TVantryService::GetDefaultBackupPath() { return host_.GetSettings().DefaultBackupPath; }

std::string TVantryService::GetDefaultDatabasePath() {
  return host_.GetSettings().DefaultDatabasePath;
}

std::string TVantryService::GetAlternateBackupPathForRestoreFromAnotherServer() {
  return host_.GetSettings().AlternateBackupPath;
}

std::string TVantryService::GetAlternateRestorePathForRestoreFromAnotherServer() {
  return host_.GetSettings().AlternateRestorePath;
}

bool TVantryService::GetIsFBClassicServer() { return host_.GetSettings().FBIsClassic; }

TVantry_DeleteStrategyType TVantryService::GetDefaultDeleteStrategy() {
  // The comparison is exact and case-sensitive, so "moderate" or an empty setting gives
  // vantrydsCareful.
  const std::string strategy = host_.GetSettings().DefaultDeleteStrategy;
  if (strategy == "MODERATE") return TVantry_DeleteStrategyType::vantrydsModerate;
  if (strategy == "AGGRESSIVE") return TVantry_DeleteStrategyType::vantrydsAgressive;
  return TVantry_DeleteStrategyType::vantrydsCareful;
}

std::unique_ptr<TargetServerList> TVantryService::GetOtherTargetServers() {
  // Copied out of the host first, so the host lock is not held while the array grows.
  std::vector<std::string> servers;
  host_.GetOtherTargetServers(servers);
  auto list = std::make_unique<TargetServerList>();
  for (std::string& server : servers) list->Add(std::move(server));
  return list;
}

bool TVantryService::RequestBackupPermission(const std::string& backup_file_name) {
  return host_.RequestBackupPermission(backup_file_name);
}

bool TVantryService::RequestManualBackupPermission(const std::string& backup_file_name) {
  return host_.RequestManualBackupPermission(backup_file_name);
}

bool TVantryService::BackupPermissionGranted(int32_t& granted, int32_t& max_limit) {
  return host_.BackupPermissionGranted(granted, max_limit);
}

bool TVantryService::RequestBackupPermissionCompleted(const std::string& backup_file_name) {
  return host_.RequestBackupPermissionCompleted(backup_file_name);
}

std::string TVantryService::MigrateToServer() { return host_.GetSettings().MigrationTargetServer; }

bool TVantryService::MigrateAllDatabases() { return host_.GetSettings().MigrateAllDatabases; }

bool TVantryService::MigrateUsingClone() { return host_.GetSettings().MigrateUsingClone; }

int32_t TVantryService::GetBackupPeriodEndHour() { return host_.GetSettings().BackupPeriodEndHour; }

std::unique_ptr<TROClassFactory> RegisterFastTransfer(FastTransferReceiver& receiver,
                                                      IVantryHost& host) {
  return CreateFastTransferFactory([&receiver, &host]() -> std::shared_ptr<TRORemotable> {
    // The setting is read each time an object is created, so switching FastTransfer affects the
    // next call without registering again.
    if (!host.GetSettings().FastTransfer) {
      throw EROException(
          Format("Class factory for interface %s not found", kFastTransferServiceName));
    }
    // AbandonedWorkDays is taken when the object is created and stays fixed for that call.
    return std::make_shared<TFastTransferService>(receiver, host.GetSettings().AbandonedWorkDays);
  });
}

void VantryServiceRegistration::SweepAbandonedWork() {
  // One copy of the settings keeps both paths and the day count from a single read.
  const THostSettings settings = host_.GetSettings();
  if (!settings.FastTransfer) return;
  fast_receiver_.SweepAbandoned({settings.DefaultBackupPath, settings.AlternateBackupPath},
                                settings.AbandonedWorkDays);
}

std::unique_ptr<TROClassFactory> RegisterVantryService(FileSystem& file_system, IVantryHost& host,
                                                       const Clock& clock) {
  // The lambda holds references only; each call's TVantryService gets the same file system, host
  // and clock.
  return CreateVantryServiceFactory([&file_system, &host, &clock] {
    return std::make_shared<TVantryService>(file_system, host, clock);
  });
}

}  // namespace vantry
