/*
 * Hosts the backup service: two remote-call listeners (plaintext and TLS) that share one message
 * component and call dispatch, an optional HTTP monitoring listener, and a timer that expires
 * backup permissions. ServiceStart clears the lists and then reads the allow-list and
 * "Vantry.ini". It reports the settings check, arms the timer and runs housekeeping, and only then
 * switches the listeners on. ServiceStop reverses this, switching the listeners off first.
 * Connection threads reach shared state only through methods that take the re-entrant host lock.
 * Counters and refusal reports use atomics or their own mutex, so scrapes and admitted callers do
 * not contend for the host lock.
 */
#include "host/windows_service.h"

#include <cmath>

#include "host/call_audit.h"
#include "host/metrics_text.h"
#include "host/settings_check.h"
#include "platform/event_log.h"

#include "platform/exception.h"
#include "platform/file_helpers.h"
#include "platform/identity.h"
#include "platform/path_helpers.h"
#include "remoting/dispatch.h"

namespace vantry {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

TWindowsService::TWindowsService(THostOptions options, DriveMap& drives, FileSystem& file_system,
                                 const Clock& clock)
    : options_(std::move(options)),
      drives_(drives),
      file_system_(file_system),
      clock_(clock),
      audit_(options_.audit != nullptr ? *options_.audit : journal_) {
  // At construction the callers' map has not yet been replaced by ReadSettings, so this is only a
  // first value. Each ReadSettings recomputes it from the "Drives" section.
  executable_dir_ = HostToWindowsDirectory(drives_, options_.home_dir).value_or("");
  // own_drives_ is the host's private map, used by OwnFile when the callers' map does not reach
  // the home directory.
  own_files_ = std::make_unique<PosixFileSystem>(own_drives_);
  own_dir_ = HostToWindowsDirectory(own_drives_, options_.home_dir).value_or("");
  // The lambda captures this, so the destructor clears it before the members go away.
  timCleanUp_.on_timer = [this] { timCleanUpTimer(); };
  ServiceCreate();
}

TWindowsService::~TWindowsService() {
  // Waits for the connection threads, which may be in the hooks, and for a scrape in progress.
  metrics_server_.reset();
  ro_tls_server_.reset();
  ro_server_.reset();
  timCleanUp_.on_timer = nullptr;
}

// Both listeners get a dispatcher bound to the same ro_message_ and the same RecordCall hook, so a
// call is counted and audited alike on either listener. The TLS listener's port and address are
// set only in SetServerActive.
void TWindowsService::ServiceCreate() {
  ro_message_ = std::make_unique<TROBinMessage>();
  ro_message_->SetName(kMessageComponentName);
  ro_server_ = std::make_unique<TROTCPServer>();
  TROMessageDispatcher& dispatcher = ro_server_->Dispatchers().Add(kMessageComponentName);
  dispatcher.SetMessage(ro_message_.get());
  dispatcher.SetEnabled(true);
  dispatcher.on_call = [this](const TROCallRecord& call) { RecordCall(call); };
  ro_server_->SetPort(options_.port);
  ro_server_->SetBindAddress(options_.bind_address);
  ro_server_->on_connect = [this](TROTCPConnection& connection) {
    ROServerInternalServerConnect(connection);
  };

  // The TLS listener carries the same frames to the same dispatch, inside TLS.
  ro_tls_server_ = std::make_unique<TROTCPServer>();
  // The TLS listener uses a different connect hook: ROTLSServerConnect runs the same admission and
  // then the handshake.
  TROMessageDispatcher& tls_dispatcher = ro_tls_server_->Dispatchers().Add(kMessageComponentName);
  tls_dispatcher.SetMessage(ro_message_.get());
  tls_dispatcher.SetEnabled(true);
  tls_dispatcher.on_call = [this](const TROCallRecord& call) { RecordCall(call); };
  ro_tls_server_->on_connect = [this](TROTCPConnection& connection) {
    ROTLSServerConnect(connection);
  };
}

void TWindowsService::ServiceStart() {
  {
    // The lock lives as long as the host; the lists start empty with every start.
    Lock lock(lock_);
    allowed_source_ips_.Clear();
    other_target_servers_.clear();
    backup_permissions_.Clear();
    // A fresh GUID is made at each start, so a caller can tell a restarted service from the one it
    // saw before.
    instance_guid_ = GuidToString(NewGuid());
  }
  // Reading happens before the listeners go on. A throw from LoadAllowedSourceIPs or ReadSettings
  // ends the start with nothing listening and the timer still off.
  LoadAllowedSourceIPs();
  ReadSettings();
  ReportConfiguration();
  timCleanUp_.SetInterval(kCleanUpIntervalMs);
  timCleanUp_.SetEnabled(true);
  RunHousekeeping();
  // Activation comes last, so no caller is served before the settings, the allow-list and
  // housekeeping are in place.
  SetServerActive(true);
}

void TWindowsService::ServiceStop() {
  // If switching off throws, the lines below never run, and the lists and permissions stay as they
  // were.
  SetServerActive(false);
  timCleanUp_.SetEnabled(false);
  Lock lock(lock_);
  other_target_servers_.clear();
  allowed_source_ips_.Clear();
  backup_permissions_.Clear();  // every permission is forgotten
}

void TWindowsService::ServicePause() {
  // Only the expiry of permissions pauses; remote calls are still served.
  timCleanUp_.SetEnabled(false);
  // The listeners stay active, and /healthz reports 503 with the paused reason while this flag is
  // set.
  paused_ = true;
}

// Continue rereads both files, so edits made while paused take effect. Listen addresses and ports
// are not touched until the next start.
void TWindowsService::ServiceContinue() {
  LoadAllowedSourceIPs();
  ReadSettings();
  ReportConfiguration();
  timCleanUp_.SetInterval(kCleanUpIntervalMs);
  timCleanUp_.SetEnabled(true);
  paused_ = false;
}

void TWindowsService::timCleanUpTimer() {
  ExpireBackupPermissions();
  RunHousekeeping();
}

void TWindowsService::RunHousekeeping() {
  // When no housekeeping function is set, there is nothing to do.
  if (!housekeeping) return;
  try {
    housekeeping();
  } catch (const std::exception& error) {
    WriteDebugLog(Format("housekeeping: %s", error.what()));
  }
}

void TWindowsService::SetServerActive(bool active) {
  if (!active) {
    metrics_server_.reset();
    settings_read_ = false;
    // Both go off, also when the first fails; the first failure is reported.
    std::exception_ptr failure;
    // The TLS listener goes off first. Each listener's failure is caught separately, so the second
    // is still switched off after the first throws.
    for (TROTCPServer* server : {ro_tls_server_.get(), ro_server_.get()}) {
      try {
        server->SetActive(false);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
  TServerSettings listen = GetServerSettings();
  // A port in the options turns the TLS listener on even when the file's [TLS] Port is 0.
  bool tls = options_.tls_port.has_value() || listen.tls_port != 0;
  // The plaintext listener keeps the address it was made with unless the file names one.
  ro_server_->SetBindAddress(listen.listen_address != TServerSettings().listen_address
                                 ? listen.listen_address
                                 : options_.bind_address);
  // This sits outside the try: if the plaintext listener fails, nothing else is on yet and the
  // exception passes straight out.
  ro_server_->SetActive(true);
  try {
    if (tls) {
      // The options' port wins over the file's. For example, tls_port = 0 in the options binds any
      // free port even when the file says 8443.
      ro_tls_server_->SetPort(options_.tls_port.value_or(listen.tls_port));
      ro_tls_server_->SetBindAddress(listen.tls_listen_address);
      ro_tls_server_->SetActive(true);
    }
    paused_ = false;
    settings_read_ = true;
    // Without a metrics port nothing more listens.
    if (options_.metrics_port.has_value() || listen.metrics_port != 0) {
      // If building the metrics listener throws, the catch below switches off both remote-call
      // listeners as well, even though settings_read_ was already set.
      metrics_server_ = std::make_unique<HttpServer>(
          listen.metrics_listen_address, options_.metrics_port.value_or(listen.metrics_port),
          [this](const std::string& path) { return AnswerMonitoring(path); });
    }
  } catch (...) {
    ro_tls_server_->SetActive(false);
    ro_server_->SetActive(false);
    throw;
  }
}

void TWindowsService::CountActivity(THostActivity activity, int64_t amount) {
  counters_.Count(activity, amount);
}

void TWindowsService::NoteDatabase(const std::string& database_file_name,
                                   const std::string& backup_directory) {
  databases_.Note(database_file_name, backup_directory);
}

int TWindowsService::MetricsPort() const {
  return metrics_server_ ? metrics_server_->Port() : 0;
}

HttpResponse TWindowsService::AnswerMonitoring(const std::string& path) {
  if (path == "/healthz") {
    // The not-listening test comes before the paused test, so a stopped service reports "not
    // listening" whatever paused_ holds.
    if (!settings_read_ || !ro_server_->Active()) return {503, "text/plain", "not listening\n"};
    if (paused_) return {503, "text/plain", "paused: backup permissions do not expire\n"};
    return {200, "text/plain", "ok\n"};
  }
  if (path != "/metrics") return {404, "text/plain", "only /metrics and /healthz\n"};
  MetricsText m;
  m.Family("vantry_up", "gauge", "1 while the service listens with its settings read.");
  m.Sample("vantry_up", settings_read_ && ro_server_->Active() ? 1 : 0);
  m.Family("vantry_paused", "gauge", "1 while the service is paused (permissions do not expire).");
  m.Sample("vantry_paused", paused_ ? 1 : 0);
  calls_.Write(m);
  m.Family("vantry_connections_accepted_total", "counter",
           "Connections admitted by the allow-list, on every listener.");
  m.Sample("vantry_connections_accepted_total", static_cast<double>(connections_accepted_));
  m.Family("vantry_connections_refused_total", "counter",
           "Connections closed unserved because the caller is not in the allow-list.");
  m.Sample("vantry_connections_refused_total", static_cast<double>(connections_refused_));
  m.Family("vantry_connections_open", "gauge", "Connections being served now, on every listener.");
  // This sums the open connections of both listeners, whether or not the TLS one is active.
  m.Sample("vantry_connections_open",
           static_cast<double>(ro_server_->ConnectionCount() + ro_tls_server_->ConnectionCount()));
  m.Family("vantry_tls_handshake_failures_total", "counter",
           "TLS handshakes of callers that failed, by reason.");
  // There is one sample per failure kind, including kinds whose count is still zero, so every
  // reason label is always present.
  for (size_t kind = 0; kind < kTlsFailureKinds.size(); ++kind) {
    m.Sample("vantry_tls_handshake_failures_total",
             static_cast<double>(tls_handshake_failures_[kind].load(std::memory_order_relaxed)),
             {{"reason", std::string(kTlsFailureKinds[kind])}});
  }
  counters_.Write(m);
  int32_t granted = 0, limit = 0;
  // BackupPermissionGranted takes and releases the host lock on its own; the two numbers are read
  // together under that lock.
  BackupPermissionGranted(granted, limit);
  m.Family("vantry_backup_permissions_in_use", "gauge", "Backup permissions held now.");
  m.Sample("vantry_backup_permissions_in_use", granted);
  m.Family("vantry_backup_permissions_limit", "gauge",
           "Backup permissions that scheduled requests may hold at once (AllowedBackups).");
  m.Sample("vantry_backup_permissions_limit", limit);
  m.Family("vantry_backup_permissions_expired_total", "counter",
           "Backup permissions removed by the expiry timer (older than MaxBackupTimeMinutes).");
  m.Sample("vantry_backup_permissions_expired_total", static_cast<double>(permissions_expired_));
  m.Family("vantry_drive_free_bytes", "gauge",
           "Bytes free for the service on the volume of each mapped drive.");
  for (const auto& [letter, root] : drives_.Snapshot()) {
    // Drives without a root directory are unmapped and give no sample.
    if (root.empty()) continue;
    try {
      m.Sample("vantry_drive_free_bytes",
               static_cast<double>(file_system_.GetFreeBytesAvailable(std::string(1, letter) + ":\\")),
               {{"drive", std::string(1, letter)}});
    } catch (const std::exception&) {
      // A drive whose directory is gone has no figure; the settings check names it.
    }
  }
  std::vector<std::string> configured;
  std::string default_directory;
  {
    // Only the two settings are copied under the host lock. databases_.Write reads files outside
    // it, so a slow scrape does not hold up callers.
    Lock lock(lock_);
    configured = server_settings_.metrics_databases;
    default_directory = settings_.DefaultBackupPath;
  }
  databases_.Write(m, file_system_, clock_.Now(), configured, default_directory);
  ProcessUsage usage = CurrentProcessUsage();
  m.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  m.Sample("process_resident_memory_bytes", static_cast<double>(usage.resident_bytes));
  m.Family("process_threads", "gauge", "Threads of the process.");
  m.Sample("process_threads", static_cast<double>(usage.threads));
  // The content type's version=0.0.4 is the Prometheus text exposition format.
  return {200, "text/plain; version=0.0.4; charset=utf-8", m.Text()};
}

void TWindowsService::ExpireBackupPermissions() {
  Lock lock(lock_);
  const size_t before = backup_permissions_.Count();
  backup_permissions_.Expire(settings_.MaxBackupTimeMinutes, clock_.Now());
  // The difference is the number of entries Expire removed. For example, with 5 before and 3
  // after, the counter gains 2.
  permissions_expired_.fetch_add(before - backup_permissions_.Count(), std::memory_order_relaxed);
}

bool TWindowsService::IsInBackupPeriod() const {
  // Called from RequestBackupPermission with the lock already held; this works because the mutex
  // is re-entrant.
  Lock lock(lock_);
  return IsHourInBackupPeriod(DecodeDateTime(clock_.Now()).hour, settings_.BackupPeriodStartHour,
                              settings_.BackupPeriodEndHour);
}

bool TWindowsService::RequestBackupPermission(const std::string& backup_file_name) {
  Lock lock(lock_);
  // The limit and the period are tested before the duplicate, so a repeated request at the limit
  // or outside the period is refused quietly instead of failing.
  const int64_t free_places =
      int64_t{settings_.AllowedBackups} - static_cast<int64_t>(backup_permissions_.Count());
  if (free_places <= 0) return false;
  if (!IsInBackupPeriod()) return false;
  backup_permissions_.Add(backup_file_name, clock_.Now());
  NotePermittedDatabase(backup_file_name);
  return true;
}

bool TWindowsService::RequestManualBackupPermission(const std::string& backup_file_name) {
  Lock lock(lock_);
  // There is no limit or period test here, so the count can exceed AllowedBackups. A name that
  // already holds a permission still reaches Add.
  backup_permissions_.Add(backup_file_name, clock_.Now());
  NotePermittedDatabase(backup_file_name);
  return true;
}

void TWindowsService::NotePermittedDatabase(const std::string& backup_file_name) {
  // A name with a directory names where its backups go; a bare name, the default backup path.
  std::string directory = ExtractFilePath(backup_file_name);
  databases_.Note(backup_file_name, directory.empty() ? settings_.DefaultBackupPath : directory);
}

bool TWindowsService::BackupPermissionGranted(int32_t& granted, int32_t& max_limit) {
  Lock lock(lock_);
  granted = static_cast<int32_t>(backup_permissions_.Count());
  max_limit = settings_.AllowedBackups;
  // This always succeeds; the result exists only for the interface.
  return true;
}

bool TWindowsService::RequestBackupPermissionCompleted(const std::string& backup_file_name) {
  Lock lock(lock_);
  // Returns Remove's answer, so completing a name that holds no permission reports that to the
  // caller.
  return backup_permissions_.Remove(backup_file_name);
}

std::pair<FileSystem*, std::string> TWindowsService::OwnFile(const char* name) {
  // Both callers hold the host lock that guards executable_dir_. An empty path means no map
  // reaches the home directory, and callers then treat the file as absent.
  if (!executable_dir_.empty()) return {&file_system_, executable_dir_ + name};
  return {own_files_.get(), own_dir_.empty() ? "" : own_dir_ + name};
}

void TWindowsService::LoadAllowedSourceIPs() {
  Lock lock(lock_);
  // Clearing before reading means a throw from ReadWholeFile leaves an empty list and no saved
  // text. An empty list admits every caller.
  allowed_source_ips_.Clear();
  allow_list_read_.reset();
  auto [files, path] = OwnFile(kAllowedSourceIPsFileName);
  if (path.empty() || !files->FileExists(path)) return;
  allow_list_read_ = files->ReadWholeFile(path);
  // The raw text is kept beside the parsed list for CheckConfiguration.
  allowed_source_ips_ = ParseAllowedSourceIPs(*allow_list_read_);
}

bool TWindowsService::IsSourceIPCheckActive() const {
  Lock lock(lock_);
  return allowed_source_ips_.Count() > 0;
}

bool TWindowsService::IsSourceIPRefused(const std::string& address) const {
  Lock lock(lock_);
  return !allowed_source_ips_.IndexOf(address).has_value();
}

void TWindowsService::ROServerInternalServerConnect(TROTCPConnection& connection) {
  // The two tests lock separately: a reload in between admits or refuses by either list,
  // both of which were valid.
  if (!IsSourceIPCheckActive() || !IsSourceIPRefused(connection.PeerAddress())) {
    connections_accepted_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  connections_refused_.fetch_add(1, std::memory_order_relaxed);
  NoteRefusedCaller(connection, "not in AllowedSourceIPs.txt");
  // Close runs after the refusal is noted, so NoteRefusedCaller can still read the peer's address
  // and port.
  connection.Close();
}

void TWindowsService::RecordCall(const TROCallRecord& call) {
  calls_.Record(call);
  // Calls that are not audited stop at the first test inside, before anything is shared.
  if (!Auditing()) return;
  // The entry is written only when AuditEntryForCall returns one for this call.
  if (std::optional<AuditEntry> entry = AuditEntryForCall(call)) audit_.Write(*entry);
}

void TWindowsService::NoteRefusedCaller(const TROTCPConnection& connection,
                                         const std::string& why) {
  const std::string& address = connection.PeerAddress();
  // The clock counts days, so one minute is 1/1440 of a day, about 0.000694.
  constexpr double kMinute = 1.0 / (24 * 60);  // in days, as the clock counts
  const double now = clock_.Now();
  {
    std::lock_guard<std::mutex> lock(refused_lock_);
    auto [it, fresh] = refused_reported_.try_emplace(address, now);
    // For example, a report at 45000.5000 followed by a refusal at 45000.5005 differs by 0.0005,
    // which is under a minute, so the refusal is not reported again. std::abs also covers a clock
    // that went backwards.
    if (!fresh && std::abs(now - it->second) < kMinute) return;
    it->second = now;
    // Forget addresses quiet for a minute, so a scan of many addresses does not grow the map.
    std::erase_if(refused_reported_, [&](const auto& entry) {
      return std::abs(now - entry.second) >= kMinute;
    });
  }
  std::string text =
      Format("refused a caller from %s: %s", CallerText(address, connection.PeerPort()), why);
  // The warning and the audit entry are written outside refused_lock_, so a slow sink does not
  // hold up other refusals.
  Warn(text);
  if (Auditing()) audit_.Write(AuditEntryForRefusedCaller(address, connection.PeerPort(), text));
}

void TWindowsService::Warn(const std::string& text) const {
  // A warn callback in the options replaces the event log entirely.
  if (options_.warn) {
    options_.warn(text);
  } else {
    WriteEventLogWarning(kServiceName, "warning: " + text);
  }
}

void TWindowsService::ReportConfiguration() {
  for (const std::string& warning : CheckConfiguration()) Warn(warning);
}

std::vector<std::string> TWindowsService::CheckConfiguration() {
  IniFile ini;
  TConfigurationToCheck config;
  {
    Lock lock(lock_);
    // The file contents are copied under the lock, and the check runs on the copies. Its directory
    // tests therefore never hold the host lock.
    ini = ini_read_;
    config.allowed_source_ips = allow_list_read_;
  }
  config.ini = &ini;
  config.home_dir = options_.home_dir;
  config.directory_exists = HostDirectoryExists;
  return vantry::CheckConfiguration(config);
}

void TWindowsService::ROTLSServerConnect(TROTCPConnection& connection) {
  ROServerInternalServerConnect(connection);
  // If admission closed the connection, no handshake is started.
  if (!connection.Connected()) return;
  std::shared_ptr<const TlsContext> context;
  {
    Lock lock(lock_);
    // Taking a shared_ptr copy keeps this context alive through the handshake even if a
    // ReadSettings in between replaces tls_server_context_.
    context = tls_server_context_;
  }
  // Without a context (the start failed half-way) nobody is served.
  if (!context) {
    connection.Close();
    return;
  }
  try {
    connection.StartServerTls(std::move(context));
  } catch (const ETlsError& error) {
    // Counted by the kind TlsFailureKind derives from the error text, then rethrown so the
    // connection is closed unserved.
    tls_handshake_failures_[TlsFailureKind(error.what())].fetch_add(1, std::memory_order_relaxed);
    NoteRefusedCaller(connection, error.what());
    throw;
  }
}

void TWindowsService::ReadSettings() {
  // The whole read runs under the host lock, so callers see either the old settings or the new
  // ones, never a mix.
  Lock lock(lock_);
  IniFile ini;
  auto [files, path] = OwnFile(kSettingsFileName);
  // A missing file leaves ini empty, which gives every default.
  if (!path.empty() && files->FileExists(path)) ini = IniFile::Parse(files->ReadWholeFile(path));
  // The executable's directory is shown to callers through the drive map just read; a map that
  // does not reach it shows none (and the defaults become bare names unless the file sets
  // BaseDefaultDirectory).
  DriveMap::Roots roots = ParseDriveRoots(ini);
  // The directory is computed through the map just parsed, not through drives_, which still holds
  // the previous map until the commit below.
  std::string executable_dir =
      HostToWindowsDirectory(DriveMap(roots), options_.home_dir).value_or("");
  TSettingsRead read = ParseSettings(ini, executable_dir);
  TServerSettings server = ParseServerSettings(ini, options_.home_dir);
  // The TLS files are loaded before anything changes, so a bad file leaves the host as it was.
  bool listener = options_.tls_port.has_value() || server.tls_port != 0;
  // A TLS listener needs a certificate. Throwing here, before any assignment, leaves the host
  // unchanged.
  if (listener && !server.HasCertificate()) {
    throw ETlsError("The TLS listener needs [TLS] CertificateFile, KeyFile and ClientCAFile");
  }
  std::shared_ptr<const TlsContext> tls_server, tls_client;
  if (server.HasCertificate()) {
    // Building the contexts loads the TLS files. A bad file throws while nothing has been assigned
    // yet.
    tls_server = std::make_shared<TlsContext>(TlsRole::kServer, server.tls);
    tls_client = std::make_shared<TlsContext>(TlsRole::kClient, server.tls);
  }
  // From here on nothing throws in this function; every new value is committed together.
  drives_.Replace(roots);
  executable_dir_ = executable_dir;
  ini_read_ = std::move(ini);
  settings_ = std::move(read.settings);
  other_target_servers_ = std::move(read.other_target_servers);
  server_settings_ = std::move(server);
  // The setting is stored in an atomic so Auditing can read it on connection threads without the
  // lock.
  audit_journal_ = server_settings_.audit_journal;
  tls_server_context_ = std::move(tls_server);
  tls_client_context_ = std::move(tls_client);
}

THostSettings TWindowsService::GetSettings() const {
  Lock lock(lock_);
  return settings_;
}

void TWindowsService::GetOtherTargetServers(std::vector<std::string>& servers) const {
  Lock lock(lock_);
  servers = other_target_servers_;
}

std::shared_ptr<const TlsContext> TWindowsService::GetTlsClientContext() const {
  Lock lock(lock_);
  return tls_client_context_;
}

TServerSettings TWindowsService::GetServerSettings() const {
  Lock lock(lock_);
  return server_settings_;
}

void TWindowsService::GetInstanceIdentifier(std::string& computer_name, std::string& guid) const {
  Lock lock(lock_);
  // The computer name is read at every call, not cached.
  computer_name = ComputerName();
  guid = instance_guid_;
}

std::string TWindowsService::GetExecutableDirectory() const {
  Lock lock(lock_);
  return executable_dir_;
}

std::vector<std::string> TWindowsService::GetAllowedSourceIPs() const {
  Lock lock(lock_);
  return allowed_source_ips_.Items();
}

std::vector<std::string> TWindowsService::GetBackupPermissions() const {
  Lock lock(lock_);
  return backup_permissions_.Entries();
}

std::string TWindowsService::DescribeState() const {
  Lock lock(lock_);
  // The TLS port appears only while that listener is active.
  std::string tls = ro_tls_server_->Active() ? Format("; TLS port %d", ro_tls_server_->GetPort())
                                             : std::string();
  return Format("instance %s; port %d%s; home %s; %s", instance_guid_, ro_server_->GetPort(), tls,
                executable_dir_, DescribeSettings({settings_, other_target_servers_}));
}

}  // namespace vantry
