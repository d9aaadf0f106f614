// Which kind of failure a handshake's text names: the texts are made by the TLS session
// (tls_openssl.cc) from a fixed set of reasons, so matching their words is exact.
#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/tls.h"

namespace vantry {

size_t TlsFailureKind(std::string_view message) {
  // The most specific words first: "the caller sent no certificate: no certificate" and an
  // alert about an expired certificate both end in their reason.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"timed out", "timeout"},
      {"no certificate", "no_certificate"},
      {"unknown CA", "unknown_ca"},
      {"not yet valid", "not_yet_valid"},
      {"expired", "expired"},
      {"name not allowed", "name_not_allowed"},
      {"bad certificate", "bad_certificate"},
      {"no common TLS version", "version"},
      {"the peer closed the connection", "peer_closed"},
      {"not TLS", "not_tls"},
      {"connection failed", "connection"},
  };
  std::string_view kind = "other";
  for (const auto& [words, name] : kWords) {
    if (message.find(words) != std::string_view::npos) {
      kind = name;
      break;
    }
  }
  return static_cast<size_t>(
      std::distance(kTlsFailureKinds.begin(),
                    std::find(kTlsFailureKinds.begin(), kTlsFailureKinds.end(), kind)));
}

}  // namespace vantry
