// The calls where POSIX sockets and Winsock differ, for the line layer's
// socket pieces: connecting, the paced send and the end of a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "socket_connect.hpp"

namespace zelvo::line::net {

// Starts Winsock once for the process; true elsewhere.
bool startSockets();

int lastError();
bool wouldBlock(int error);
bool connectPending(int error);
bool interrupted(int error);
// The peer closed or reset the connection.
bool peerGone(int error);
std::string errorText(int error);

// Non-blocking, and a lost peer an error rather than a signal.
bool prepare(SocketHandle handle);
// Each frame leaves at once rather than waiting to be joined by the next.
void noDelay(SocketHandle handle);
void setSendBuffer(SocketHandle handle, int bytes);

// Waits up to timeoutMs until the socket can be read (or written): > 0
// ready, 0 timeout, < 0 failed (lastError() says why).
int waitFor(SocketHandle handle, bool forWriting, int timeoutMs);

// One send or receive without waiting; < 0 as the system's call.
long long sendSome(SocketHandle handle, const std::uint8_t* bytes, std::size_t count);
long long receiveSome(SocketHandle handle, std::uint8_t* buffer, std::size_t size);

// The bytes sent that the peer has not yet acknowledged (Linux's SIOCOUTQ);
// -1 where the system cannot tell (Windows).
int unsentBytes(SocketHandle handle);
#if defined(__linux__)
constexpr bool kSystemTellsTaken = true;
#else
constexpr bool kSystemTellsTaken = false;
#endif

// Says that nothing more will be sent.
void shutdownSending(SocketHandle handle);

}  // namespace zelvo::line::net
