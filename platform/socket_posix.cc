/*
 * Wraps Linux TCP and socket-pair descriptors in a move-only Socket, and turns every failure into
 * the Winsock-numbered errors the service's callers expect. A failing system call goes through
 * RaiseLastError, which reads errno, maps it through kErrnoCodes to a code, and throws
 * ESocketError, whose text SocketErrorText builds from kCodeTexts. Blocking calls are wrapped in
 * RetryOnEintr so that a signal does not surface as an error. A Socket owns one descriptor, which
 * is -1 once it is closed or moved from. Create or Pair makes one; a server then calls Bind,
 * Listen and Accept, a client calls Connect, and both then Send and Receive.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/os_error.h"
#include "platform/socket.h"

namespace vantry {
namespace {

// One row of the errno-to-Winsock table; several errno values may share a code, as EACCES and
// EPERM both give 10013.
struct ErrnoCode {
  int errno_value;
  int code;
};

// Linux errno values onto the Winsock codes that callers of the service know.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

struct CodeText {
  int code;
  const char* text;
};

// SocketErrorDescription scans this in order, so a code without a row gets an empty description;
// 11001 appears only here, because no errno maps to it.
constexpr CodeText kCodeTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

// Socket failures are raised with their Winsock codes (ESocketError), not as EOSError.
[[noreturn]] void RaiseSocketError(int errno_value) {
  // The message is fixed when the exception is made, from the mapped code; an errno with no table
  // row keeps its own number as the code.
  throw ESocketError(WinsockCodeFromErrno(errno_value));
}

// Reads errno at once, so it must come right after the failing call, before anything else can
// change errno.
[[noreturn]] void RaiseLastError() { RaiseSocketError(errno); }

// Fills an IPv4 address from dotted text only: no name lookup happens, so "localhost" fails here,
// and the caller picks the error for a false result.
bool ToSockAddr(const std::string& dotted, int port, sockaddr_in* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sin_family = AF_INET;
  // The port is cast to 16 bits and put in network byte order.
  addr->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, dotted.c_str(), &addr->sin_addr) == 1;
}

// Written by hand: the library's conversion goes through sprintf, which costs more than the rest
// of an accept's bookkeeping.
std::string ToDotted(const in_addr& addr) {
  // s_addr is in network order, so its first byte in memory is the first dotted part.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  char text[INET_ADDRSTRLEN];
  char* out = text;
  for (int i = 0; i < 4; ++i) {
    unsigned value = bytes[i];
    if (i > 0) *out++ = '.';
    // Each part prints without leading zeros: 255 gives '2', then 255/10%10 = 5, then 5; 105 gives
    // '1', '0', '5', because the tens digit is written whenever the value is at least 10; 0 gives
    // just '0'.
    if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
  }
  return std::string(text, out);
}

// getpeername or getsockname into `addr`; false when the socket has no such address, or one of
// another family (a local pair's would otherwise read as "0.0.0.0" port 0).
bool Name(int fd, int (*query)(int, sockaddr*, socklen_t*), sockaddr_in* addr) {
  // The length must start as the buffer's size; the query overwrites it.
  socklen_t length = sizeof(*addr);
  return fd >= 0 && query(fd, reinterpret_cast<sockaddr*>(addr), &length) == 0 &&
         addr->sin_family == AF_INET;
}

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd pfd{fd, events, 0};
  // An interrupted wait starts again with the whole timeout: a signal only makes it longer.
  int n = RetryOnEintr([&] { return poll(&pfd, 1, timeout_ms); });
  // A poll failure throws; a zero result is a timeout and gives false, and a negative timeout such
  // as -1 waits without limit.
  if (n < 0) RaiseLastError();
  return n > 0;
}

}  // namespace

ESocketError::ESocketError(int code) : ENetError(SocketErrorText(code)), code_(code) {}

// Linear scan where the first match wins; an errno with no row comes back unchanged, so such codes
// read as plain errno numbers in messages.
int WinsockCodeFromErrno(int errno_value) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.errno_value == errno_value) return entry.code;
  }
  return errno_value;
}

const char* SocketErrorDescription(int code) {
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return entry.text;
  }
  return "";
}

std::string SocketErrorText(int code) {
  // Code 10061 gives "Socket Error # 10061\r\nConnection refused.", and an unknown code ends right
  // after the line break.
  return Format("Socket Error # %d\r\n%s", code, SocketErrorDescription(code));
}

bool IsDottedIPv4(const std::string& text) {
  in_addr addr;
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

std::optional<std::string> TryResolveIPv4(const std::string& host) {
  // Dotted text is returned as given, with no lookup.
  if (IsDottedIPv4(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // Only IPv4 stream results are asked for, and only the first is used; any lookup failure gives
  // nullopt rather than an exception.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
    return std::nullopt;
  }
  std::string dotted = ToDotted(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr);
  freeaddrinfo(result);
  return dotted;
}

// The moved-from socket is left at -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed first; the self-check keeps a self-move from closing
    // the descriptor it would then keep.
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() { Close(); }

Socket Socket::Create() {
  // SOCK_CLOEXEC keeps the descriptor out of programs the process executes.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ECannotAllocateSocket("Cannot allocate socket.");
  return Socket(fd);
}

std::pair<Socket, Socket> Socket::Pair() {
  int fds[2];
  // A connected AF_UNIX pair sends and receives like a TCP connection but has no IPv4 address, so
  // PeerAddress, PeerPort and LocalPort give "" and 0 on it.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw ECannotAllocateSocket("Cannot allocate socket.");
  }
  return {Socket(fds[0]), Socket(fds[1])};
}

void Socket::Bind(const std::string& dotted_address, int port) {
  sockaddr_in addr;
  // Text that does not parse is reported as 10049, the code for an address that cannot be
  // assigned.
  if (!ToSockAddr(dotted_address, port, &addr)) throw ESocketError(10049);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return;
  // errno is checked right after bind; only address-in-use gets its own exception type and fixed
  // text, and other failures go through the table.
  if (errno == EADDRINUSE) {
    throw ECouldNotBindSocket("Could not bind socket. Address and port are already in use.");
  }
  RaiseLastError();
}

void Socket::Listen(int backlog) {
  if (listen(fd_, backlog) != 0) RaiseLastError();
}

Socket Socket::Accept(std::string* peer_address, int* peer_port) {
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  int fd = RetryOnEintr([&] {
    length = sizeof(addr);
    // The length is reset inside the retry so that each try starts with the full buffer size.
    return accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_CLOEXEC);
  });
  if (fd < 0) RaiseLastError();
  // The address comes with the connection: no getpeername() for it.
  if (peer_address != nullptr) {
    *peer_address = addr.sin_family == AF_INET ? ToDotted(addr.sin_addr) : "";
  }
  if (peer_port != nullptr) *peer_port = addr.sin_family == AF_INET ? ntohs(addr.sin_port) : 0;
  return Socket(fd);
}

void Socket::Connect(const std::string& dotted_address, int port) {
  sockaddr_in addr;
  // The address must already be dotted: a host name is refused here, not looked up.
  if (!ToSockAddr(dotted_address, port, &addr)) throw ESocketError(kWsaHostNotFound);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return;
  // Every error but EINTR throws at once, including ECONNREFUSED, which maps to 10061.
  if (errno != EINTR) RaiseLastError();
  // An interrupted connect goes on in the background; wait for its outcome.
  WaitWritable(-1);
  int error = 0;
  socklen_t length = sizeof(error);
  // Once the socket is writable, SO_ERROR holds the connect's final result, 0 on success.
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
  // The value is an errno, so it goes through the same table.
  if (error != 0) RaiseSocketError(error);
}

bool Socket::WaitReadable(int timeout_ms) const { return WaitFor(fd_, POLLIN, timeout_ms); }

bool Socket::WaitWritable(int timeout_ms) const { return WaitFor(fd_, POLLOUT, timeout_ms); }

bool Socket::PeerClosed() const {
  if (fd_ < 0) return true;
  // POLLRDHUP reports the peer's shutdown of its sending side even while unread data is queued;
  // the zero timeout makes this a check that never blocks and reads nothing.
  pollfd pfd{fd_, POLLRDHUP, 0};
  int n = RetryOnEintr([&] { return poll(&pfd, 1, 0); });
  if (n < 0) RaiseLastError();
  // POLLHUP and POLLERR are reported without being asked for and also count as closed; readable
  // data alone gives false.
  return n > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

size_t Socket::Receive(void* dest, size_t count) {
  if (fd_ < 0) throw EDisconnected(kDisconnected);
  // Returns as soon as any bytes arrive, possibly fewer than count; 0 means the peer finished
  // sending.
  ssize_t n = RetryOnEintr([&] { return recv(fd_, dest, count, 0); });
  if (n < 0) RaiseLastError();
  return static_cast<size_t>(n);
}

size_t Socket::ReceiveAll(void* dest, size_t count) {
  if (fd_ < 0) throw EDisconnected(kDisconnected);
  char* out = static_cast<char*>(dest);
  size_t done = 0;
  // MSG_WAITALL can still return short, so the loop goes on until count bytes are in or the peer
  // closes; for example, count 6 with the peer closing after 4 returns 4.
  while (done < count) {
    ssize_t n = RetryOnEintr([&] { return recv(fd_, out + done, count - done, MSG_WAITALL); });
    if (n < 0) RaiseLastError();
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t Socket::Send(const void* src, size_t count, bool more) {
  if (fd_ < 0) throw EDisconnected(kNotConnected);
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, thrown as 10058, instead of a SIGPIPE;
  // MSG_MORE asks the kernel to hold a small write for the next one.
  int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  // May send fewer than count bytes; the caller gets the count actually sent.
  ssize_t n = RetryOnEintr([&] { return send(fd_, src, count, flags); });
  if (n < 0) RaiseLastError();
  return static_cast<size_t>(n);
}

size_t Socket::Send(std::span<const std::string_view> parts) {
  if (fd_ < 0) throw EDisconnected(kNotConnected);
  constexpr size_t kMaxParts = 8;  // more are sent by the caller's next call
  iovec vectors[kMaxParts];
  msghdr message{};
  message.msg_iov = vectors;
  // Ten parts send at most the first eight in one sendmsg; the return value is the bytes taken,
  // which can also end inside a part, so the caller continues from there.
  for (std::string_view part : parts.first(std::min(parts.size(), kMaxParts))) {
    // The cast only fits iovec's type, since sending does not write to the parts; an empty part
    // adds an empty vector.
    vectors[message.msg_iovlen++] = {const_cast<char*>(part.data()), part.size()};
  }
  ssize_t n = RetryOnEintr([&] { return sendmsg(fd_, &message, MSG_NOSIGNAL); });
  if (n < 0) RaiseLastError();
  return static_cast<size_t>(n);
}

void Socket::ShutdownSend() {
  // The peer's Receive then returns 0, while this side can still read.
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void Socket::ShutdownBoth() {
  // Wakes threads blocked on this descriptor, so a blocked Receive returns 0 and a blocked Accept
  // throws, while the descriptor itself stays open until Close.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void Socket::Close() {
  // fd_ is set to -1 before close runs, so a second Close or the destructor does nothing.
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

void Socket::SetIntOption(int level, int name, int value) {
  // Every setter goes through here; a bool becomes 0 or 1.
  if (setsockopt(fd_, level, name, &value, sizeof(value)) != 0) RaiseLastError();
}

void Socket::SetNoDelay(bool on) { SetIntOption(IPPROTO_TCP, TCP_NODELAY, on); }

void Socket::SetKeepAlive(bool on) {
  SetIntOption(SOL_SOCKET, SO_KEEPALIVE, on);
  // Turning keepalive off leaves the timing options as they were.
  if (!on) return;
  // The system's own timing probes an idle connection only after two hours; a peer that died
  // mid-call must be noticed within minutes.
  SetIntOption(IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  // A dead peer is given up after about idle + interval × probes seconds; the test holds this sum
  // to at most 180.
  SetIntOption(IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  SetIntOption(IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
}

void Socket::SetReuseAddress(bool on) { SetIntOption(SOL_SOCKET, SO_REUSEADDR, on); }

void Socket::SetBufferSizes(int bytes) {
  SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes);
  SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes);
}

std::string Socket::PeerAddress() const {
  sockaddr_in addr{};
  // The kernel is asked on each call; the result is "" when the socket is closed, unconnected or
  // not IPv4.
  return Name(fd_, getpeername, &addr) ? ToDotted(addr.sin_addr) : "";
}

int Socket::PeerPort() const {
  sockaddr_in addr{};
  return Name(fd_, getpeername, &addr) ? ntohs(addr.sin_port) : 0;
}

int Socket::LocalPort() const {
  sockaddr_in addr{};
  // After Bind with port 0, this reports the port the kernel chose.
  return Name(fd_, getsockname, &addr) ? ntohs(addr.sin_port) : 0;
}

}  // namespace vantry
