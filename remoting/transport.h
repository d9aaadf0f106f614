// IROTransport: the per-connection transport object that dispatch receives with every request.
//
// Thread safety: owned by one connection thread; used only by that thread.
#pragma once

#include <functional>
#include <string>

namespace vantry {

class IROTransport {
 public:
  virtual ~IROTransport() = default;
  // The peer's IPv4 address in dotted-decimal text, e.g. "192.168.1.20"; empty when unknown.
  virtual std::string GetClientAddress() const = 0;
  // The peer's TCP port; 0 when unknown.
  virtual int GetClientPort() const { return 0; }
  // The subject name of the peer's TLS certificate; empty when the call did not come over TLS.
  virtual std::string GetClientCertificateName() const { return ""; }
  // Asks that the connection stay open after this response for further requests of the same
  // caller, whatever the server's own KeepAlive says, and that `on_end` (when given) run once on
  // the connection's thread when it ends. For services whose callers make many calls over a few
  // connections; a transport that cannot keep a connection returns false and runs nothing.
  virtual bool KeepConnection(std::function<void()> /*on_end*/) { return false; }
  // True when the caller has closed the connection or it broke, seen without waiting, before the
  // connection's thread has noticed. The one operation another thread may call, while a kept
  // connection's `on_end` has not run; false when the transport cannot tell.
  virtual bool PeerGone() const { return false; }
};

}  // namespace vantry
