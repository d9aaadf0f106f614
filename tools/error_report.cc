/*
 * Turns the exception in flight into an ErrorReport and renders it as the stderr line or the JSON
 * document. DescribeCurrentException rethrows and sorts by type: the client's refusals and usage
 * errors keep their own text, network errors get exit code 3 and a flag for a connection that
 * closed without answering, and other platform exceptions go through FromException, which strips
 * the server prefix and splits a system error code off the text. ErrorReason chooses its wording
 * by exit code, ErrorLine frames it, and ErrorJson keeps the unchanged message.
 * RegisterServerExceptionClasses needs to run before errors are received so that they keep their
 * class names.
 */
#include "tools/error_report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/socket.h"
#include "remoting/ro_exception.h"
#include "tools/usage_error.h"

namespace vantry::client {
namespace {

// The runtime puts this in front of a server's text, once for each instance the error has passed
// through.
constexpr std::string_view kServerPrefix = "An exception was raised on the server: ";

// A server exception recreated under the class name it travelled with.
template <const char* kName>
class ERemoteError : public EROServerException {
 public:
  using EROServerException::EROServerException;
  // Returns the template argument, so a single template stands for every name below; each
  // instantiation is a distinct type and so a distinct registry entry.
  const char* ClassName() const override { return kName; }
  // Throws by value as the exact instantiation, which keeps the class name when the error is
  // rethrown.
  [[noreturn]] void Raise() const override { throw *this; }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<ERemoteError>(*this);
  }
};

// Arrays with linkage rather than string literals, because only an object like this can be a const
// char* template argument.
constexpr char kException[] = "Exception";
constexpr char kEOSError[] = "EOSError";
constexpr char kEInOutError[] = "EInOutError";
constexpr char kEConvertError[] = "EConvertError";
constexpr char kEAssertionFailed[] = "EAssertionFailed";
constexpr char kEStreamError[] = "EStreamError";
constexpr char kEReadError[] = "EReadError";
constexpr char kEWriteError[] = "EWriteError";
constexpr char kEFOpenError[] = "EFOpenError";
constexpr char kEFCreateError[] = "EFCreateError";
constexpr char kENetError[] = "ENetError";
constexpr char kESocketError[] = "ESocketError";
constexpr char kEConnClosedGracefully[] = "EConnClosedGracefully";

// The reason without the code that the system's texts carry: "System Error.  Code: 2.\r\nThe
// system cannot find the file specified." and "Socket Error # 10061\r\nConnection refused.".
void SplitCode(ErrorReport& report) {
  // Group 1 is the code after "System Error.  Code: ", group 2 the code after "Socket Error # ",
  // and group 3 the rest after the line break, which [\s\S]* lets span further lines. Text without
  // a line break after the code does not match and is kept whole.
  static const std::regex with_code(
      R"(^(?:System Error\.  Code: (-?[0-9]+)\.|Socket Error # (-?[0-9]+))\r?\n([\s\S]*)$)");
  std::smatch match;
  if (std::regex_match(report.why, match, with_code)) {
    // Exactly one of the two code groups matched. For example, "Socket Error # 10061\r\nConnection
    // refused." gives code 10061 and the reason "Connection refused.".
    report.code = std::stoi(match[1].matched ? match[1].str() : match[2].str());
    report.why = match[3].str();
  }
}

ErrorReport FromException(const Exception& e) {
  ErrorReport report;
  report.error_class = e.ClassName();
  // message keeps the whole converted text for JSON, while why is cut down step by step below.
  report.message = AnsiToUtf8(e.Message());
  report.why = report.message;
  // A call the service made on our behalf (SendBackup) brings the other instance's error with
  // the runtime's prefix in front; the reason is what follows it.
  while (std::string_view(report.why).starts_with(kServerPrefix)) {
    report.why.erase(0, kServerPrefix.size());
  }
  SplitCode(report);
  // A text that was only a code line, e.g. "System Error.  Code: 5.\r\n", leaves an empty reason;
  // the class name stands in so the line never ends in ": ".
  if (report.why.empty()) report.why = report.error_class;
  // Remaining line breaks become spaces so that the stderr report stays one line; message keeps
  // them.
  for (char& c : report.why) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return report;
}

// A failure of the client's own, its text the reason.
ErrorReport Plain(ExitCode exit_code, const char* error_class, const char* text) {
  // No code and closed_unanswered false: the client's own failures carry neither.
  ErrorReport report;
  report.exit_code = exit_code;
  report.error_class = error_class;
  report.message = text;
  report.why = text;
  return report;
}

}  // namespace

ErrorReport DescribeCurrentException() {
  // Rethrows the active exception so that it can be sorted by type; called outside a catch block,
  // the rethrow calls std::terminate. The handlers are tried in order, so the specific types must
  // stay above Exception and std::exception, and anything outside these types propagates.
  try {
    throw;
  } catch (const CommandRefused& e) {
    // A refusal exits 1 like a service error but is labelled "Refused" rather than with a server
    // class.
    return Plain(kServiceError, "Refused", e.what());
  } catch (const UsageError& e) {
    return Plain(kUsage, "Usage", e.what());
  } catch (const ENetError& e) {
    ErrorReport report = FromException(e);
    // Every network error exits 3, whatever its code; the code only affects the wording chosen
    // below.
    report.exit_code = kUnreachable;
    const auto* socket = dynamic_cast<const ESocketError*>(&e);
    // A reset or an orderly close where the answer should be: the service closes a connection
    // from an address its allow-list lacks before it reads anything.
    report.closed_unanswered = dynamic_cast<const EConnClosedGracefully*>(&e) != nullptr ||
                               (socket && (socket->Code() == 10053 || socket->Code() == 10054));
    return report;
  } catch (const Exception& e) {
    return FromException(e);
  } catch (const std::exception& e) {
    return Plain(kServiceError, "Error", e.what());
  }
}

std::string ErrorReason(const std::string& what, const std::string& server,
                        const ErrorReport& report, bool verbose) {
  std::string line;
  // Three wordings. With server "db1:8091": a closed connection names the allow-list file, an
  // unreachable service reads "cannot reach db1:8091: Connection refused.", and any other failure
  // reads "copy T:\a to T:\b: " followed by the reason.
  if (report.exit_code == kUnreachable && report.closed_unanswered) {
    line += server +
            " closed the connection before answering: the server may not admit this address: "
            "see AllowedSourceIPs.txt on the server";
  } else if (report.exit_code == kUnreachable) {
    line += "cannot reach " + server + ": " + report.why;
  } else {
    // Usage errors skip the what prefix, since their text already says what was wrong with the
    // command line.
    if (!what.empty() && report.exit_code != kUsage) line += what + ": ";
    line += report.why;
  }
  // Adds e.g. " [ESocketError, Windows code 10061]"; usage errors never get it, and the code part
  // appears only when the text carried one.
  if (verbose && report.exit_code != kUsage) {
    line += " [" + report.error_class;
    if (report.code) line += fmt::format(", Windows code {}", *report.code);
    line += "]";
  }
  return line;
}

std::string ErrorLine(const std::string& command, const std::string& what,
                      const std::string& server, const ErrorReport& report, bool verbose) {
  // An empty command leaves just "vantry: ", as when parsing fails before any command's callback
  // has recorded its words.
  std::string line = command.empty() ? "vantry: " : "vantry: " + command + ": ";
  return line + ErrorReason(what, server, report, verbose) + "\n";
}

std::string ErrorJson(const ErrorReport& report) {
  nlohmann::ordered_json error = {
      {"class", report.error_class}, {"message", report.message}, {"code", nullptr}};
  if (report.code) error["code"] = *report.code;
  nlohmann::ordered_json document = {{"error", error}};
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing, so that a bad byte in
  // a message cannot make the error report itself fail.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void RegisterServerExceptionClasses() {
  auto add = [](const ExceptionClass& cls) {
    // Registers a class only where the lookup returns the fallback class; a name already
    // registered by the platform or by an earlier call is left alone, which is what makes repeated
    // calls harmless.
    if (std::string_view(FindExceptionClass(cls.name).name) == "EROUnregisteredServerException") {
      RegisterExceptionClass(cls);
    }
  };
  // One registration per name defined above, each a separate ERemoteError instantiation.
  add(ExceptionClassOf<ERemoteError<kException>>());
  add(ExceptionClassOf<ERemoteError<kEOSError>>());
  add(ExceptionClassOf<ERemoteError<kEInOutError>>());
  add(ExceptionClassOf<ERemoteError<kEConvertError>>());
  add(ExceptionClassOf<ERemoteError<kEAssertionFailed>>());
  add(ExceptionClassOf<ERemoteError<kEStreamError>>());
  add(ExceptionClassOf<ERemoteError<kEReadError>>());
  add(ExceptionClassOf<ERemoteError<kEWriteError>>());
  add(ExceptionClassOf<ERemoteError<kEFOpenError>>());
  add(ExceptionClassOf<ERemoteError<kEFCreateError>>());
  add(ExceptionClassOf<ERemoteError<kENetError>>());
  add(ExceptionClassOf<ERemoteError<kESocketError>>());
  add(ExceptionClassOf<ERemoteError<kEConnClosedGracefully>>());
}

}  // namespace vantry::client
