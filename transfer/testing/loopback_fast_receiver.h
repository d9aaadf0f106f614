// A receiving end of the fast transfer inside a test: FastTransferReceiver over the test's file
// system, behind a TCP server on 127.0.0.1 and a port the system picks. Destroying it is a stop
// of the receiving instance: its connections end, its files stay.
//
// Thread safety: built and destroyed by the test thread; the server's connection threads call
// the receiver (and its hooks).
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "remoting/dispatch.h"
#include "remoting/message.h"
#include "remoting/tcp_server.h"
#include "transfer/fast_receiver.h"

namespace vantry {

class LoopbackFastReceiver {
 public:
  // `file_system` and `clock` must outlive the object.
  LoopbackFastReceiver(FileSystem& file_system, const Clock& clock)
      : receiver_(file_system, clock),
        factory_(CreateFastTransferFactory([this] {
          return std::make_shared<TFastTransferService>(receiver_, kAbandonedWorkDays);
        })) {
    server_.SetBindAddress("127.0.0.1");
    server_.SetPort(0);
    server_.Dispatchers().Add("ROMessage").SetMessage(&message_);
    server_.SetActive(true);
  }
  ~LoopbackFastReceiver() { server_.SetActive(false); }
  LoopbackFastReceiver(const LoopbackFastReceiver&) = delete;
  LoopbackFastReceiver& operator=(const LoopbackFastReceiver&) = delete;

  // "127.0.0.1:PORT", a target server for SendFast and SendBackup.
  std::string Address() const { return Format("127.0.0.1:%d", server_.GetPort()); }
  FastTransferReceiver& receiver() { return receiver_; }

 private:
  FastTransferReceiver receiver_;
  std::unique_ptr<TROClassFactory> factory_;
  TROBinMessage message_;
  TROTCPServer server_;
};

}  // namespace vantry
