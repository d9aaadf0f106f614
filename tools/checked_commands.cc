/*
 * Wraps certain service operations in client-side checks chosen by wire name. RunCheckedCommand
 * looks the name up in a map built once on first use; names without a check, and calls whose
 * argument count differs from the command's inputs, go straight to command.run. A check turns each
 * argument into a typed/ANSI pair and asks the service before the call (FileExists, a directory
 * listing, a file size), sometimes after it too, and throws CommandRefused with the typed text
 * when it fails. ListEntries is the shared listing helper, used both to detect directories and to
 * compare listings before and after MakeSpaceOnDiskForBackup.
 */
#include "tools/checked_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/path_helpers.h"
#include "tools/error_report.h"

namespace vantry::client {
namespace {

// RequestPermission compares the end of the caught exception's message with this text; any other
// message is rethrown unchanged.
constexpr std::string_view kDuplicatePermission = "You can't ask for the same permission twice";

// One argument in both forms: as typed (for messages) and as it travels.
struct Path {
  std::string typed;
  std::string ansi;
};

// args.at throws std::out_of_range for a missing index instead of reading past the end; `name` is
// handed to ToAnsiArgument along with the argument.
Path PathArgument(const std::vector<std::string>& args, size_t index, const char* name) {
  return {args.at(index), ToAnsiArgument(args.at(index), name)};
}

// A directory lists at least its "." and ".." entries; a file or a missing name lists nothing.
bool IsDirectory(IVantryService& service, const Path& path) {
  // ExcludeTrailingBackslash keeps the pattern single-slashed: "D:\bak\" and "D:\bak" both become
  // "D:\bak\*".
  return !ListEntries(service, ExcludeTrailingBackslash(path.ansi) + "\\*").empty();
}

void RequireFile(IVantryService& service, const Path& path) {
  // An existing file costs one call; the listing is made only to choose between the two refusal
  // texts.
  if (service.FileExists(path.ansi)) return;
  if (IsDirectory(service, path)) throw CommandRefused(path.typed + " is a directory, not a file");
  throw CommandRefused(path.typed + " does not exist");
}

// The target of a copy or move: a directory is never meant, a file only with --force.
void RequireFreeTarget(IVantryService& service, const Path& path, bool force) {
  // An existing file is checked first, so --force excuses only a file; a directory is refused even
  // with --force.
  if (service.FileExists(path.ansi)) {
    if (force) return;
    throw CommandRefused(path.typed + " exists (--force replaces it)");
  }
  if (IsDirectory(service, path)) throw CommandRefused(path.typed + " is a directory");
}

// Permission requests fail with the registry's text when the name holds one already.
template <typename Call>
std::vector<NamedValue> RequestPermission(Call call) {
  try {
    return call();
  } catch (const Exception& e) {
    if (std::string_view(e.Message()).ends_with(kDuplicatePermission)) {
      throw CommandRefused("duplicate: a permission for this name is held already");
    }
    throw;
  }
}

bool IsFalse(const std::vector<NamedValue>& values) {
  // An empty answer does not count as false; only a first value equal to OutputValue(false) does.
  return !values.empty() && values.front().value == OutputValue(false);
}

using Check = std::function<std::vector<NamedValue>(const OperationCommand&, IVantryService&,
                                                    const std::vector<std::string>&, bool)>;

// The comparator std::less<> lets find take the wire name without building a std::string key.
const std::map<std::string, Check, std::less<>>& Checks() {
  static const std::map<std::string, Check, std::less<>> checks = {
      {"DeleteFile",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         Path file = PathArgument(args, 0, "FileName");
         RequireFile(service, file);
         std::vector<NamedValue> values = command.run(service, args);
         // The file was just seen to exist, so a false answer here means the delete itself failed.
         if (IsFalse(values)) throw CommandRefused(file.typed + " could not be deleted");
         return values;
       }},
      {"GetFileSize",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         RequireFile(service, PathArgument(args, 0, "FileName"));
         return command.run(service, args);
       }},
      {"ArchiveFile",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         RequireFile(service, PathArgument(args, 0, "FileName"));
         return command.run(service, args);
       }},
      {"SendBackup",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         Path source = PathArgument(args, 0, "SourceFileName");
         RequireFile(service, source);
         // The extra GetFileSize call is made only after RequireFile passed; a size of zero is
         // refused before anything is sent.
         if (service.GetFileSize(source.ansi) == 0) {
           throw CommandRefused(source.typed + " is empty, and an empty file never arrives");
         }
         return command.run(service, args);
       }},
      {"CopyFile",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool force) {
         RequireFile(service, PathArgument(args, 0, "FromFileName"));
         // Only CopyFile and MoveFile pass `force` on, matching TakesForce.
         RequireFreeTarget(service, PathArgument(args, 1, "ToFileName"), force);
         return command.run(service, args);
       }},
      {"MoveFile",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool force) {
         RequireFile(service, PathArgument(args, 0, "FromFileName"));
         RequireFreeTarget(service, PathArgument(args, 1, "ToFileName"), force);
         return command.run(service, args);
       }},
      {"CreateDirectory",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         Path directory = PathArgument(args, 0, "DirectoryName");
         // Only an existing file is refused here; an existing directory goes on to the call, and
         // the check afterwards then passes.
         if (service.FileExists(directory.ansi)) {
           throw CommandRefused(directory.typed + " is a file");
         }
         std::vector<NamedValue> values = command.run(service, args);
         // The service does not report a failure to create; the directory shows it.
         if (!IsDirectory(service, directory)) {
           throw CommandRefused(directory.typed + " was not created");
         }
         return values;
       }},
      {"MakeSpaceOnDiskForBackup",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         // The backups of a database are the files whose names begin with its file name; what
         // was there before and is gone afterwards is what the strategy deleted.
         Path database = PathArgument(args, 0, "DatabaseFileName");
         Path directory = PathArgument(args, 1, "BackupDirectory");
         // With database "C:\db\main.fdb" and directory "D:\bak" the pattern is
         // "D:\bak\main.fdb*.*".
         std::string pattern =
             IncludeTrailingBackslash(directory.ansi) + ExtractFileName(database.ansi) + "*.*";
         std::vector<std::string> before = ListEntries(service, pattern);
         // The service's own answer is discarded; the result is built solely from the two
         // listings.
         command.run(service, args);
         std::vector<std::string> after = ListEntries(service, pattern);
         std::vector<std::string> deleted;
         // Names are compared exactly, each against the whole later list; a name gone afterwards
         // is reported in UTF-8.
         for (const std::string& name : before) {
           if (std::find(after.begin(), after.end(), name) == after.end()) {
             deleted.push_back(AnsiToUtf8(name));
           }
         }
         return std::vector<NamedValue>{{"Deleted", deleted}};
       }},
      {"RequestBackupPermission",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args, bool) {
         std::vector<NamedValue> values =
             RequestPermission([&] { return command.run(service, args); });
         // An answer that is not false, including an empty one, is returned as the service gave
         // it.
         if (!IsFalse(values)) return values;
         // A scheduled request is refused at the limit first, then outside the period.
         int32_t granted = 0, max_limit = 0;
         service.BackupPermissionGranted(granted, max_limit);
         // With 3 granted and AllowedBackups 3 this is the limit message; a limit of 0 always
         // lands here, even with nothing granted.
         if (granted >= max_limit) {
           throw CommandRefused(
               fmt::format("limit reached: {} of {} permissions are held (AllowedBackups)", granted,
                           max_limit));
         }
         throw CommandRefused(fmt::format(
             "outside the nightly backup period, which ends at {}:59 (BackupPeriodStartHour, "
             "BackupPeriodEndHour)",
             service.GetBackupPeriodEndHour()));
       }},
      {"RequestManualBackupPermission",
       [](const OperationCommand& command, IVantryService& service,
          const std::vector<std::string>& args,
          bool) { return RequestPermission([&] { return command.run(service, args); }); }},
  };
  return checks;
}

}  // namespace

std::vector<std::string> ListEntries(IVantryService& service, const std::string& pattern) {
  std::unique_ptr<FileList> list = service.GetBackupFileNames(pattern);
  std::vector<std::string> names;
  // A null list yields an empty vector, so an empty result cannot tell a missing directory from an
  // empty one.
  for (int i = 0; list && i < list->Count(); ++i) names.push_back(list->Items(i));
  return names;
}

bool TakesForce(std::string_view wire_name) {
  return wire_name == "CopyFile" || wire_name == "MoveFile";
}

std::vector<NamedValue> RunCheckedCommand(const OperationCommand& command, IVantryService& service,
                                          const std::vector<std::string>& args, bool force) {
  auto found = Checks().find(command.wire_name);
  if (found == Checks().end()) return command.run(service, args);
  // Leaving a wrong count to command.run gives its usage error, and the checks only ever see a
  // full argument list.
  if (args.size() != command.inputs.size()) return command.run(service, args);  // its usage error
  return found->second(command, service, args, force);
}

}  // namespace vantry::client
