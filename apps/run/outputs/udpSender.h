#pragma once

#include <sys/socket.h>

#include <stdexcept>
#include <string>

// An address that cannot be used; the message says why.
class AddressError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct UdpAddress {
    std::string host;
    std::string port;
};

// HOST:PORT, or [HOST]:PORT for an IPv6 literal; the port a decimal number from 1 to 65535.
// Throws AddressError.
UdpAddress parseUdpAddress(const std::string& text);

// Sends each text as one datagram to a fixed address. Sending never waits and never fails the
// run: a receiver that is not listening costs nothing (the socket is not connected, so it never
// hears of it), and a full socket buffer or a datagram too large to send only lose that datagram,
// which is counted.
class UdpSender {
  public:
    // Resolves the address and makes sure that it can be sent to at all; throws AddressError when
    // it cannot be resolved, or is one that no datagram can reach: a broadcast address (a socket
    // may broadcast only when asked to), or one without a route, such as a multicast address on a
    // machine without a multicast route.
    explicit UdpSender(const UdpAddress& address);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // False when the datagram could not be sent.
    bool send(const std::string& text);
    int attempted() const { return attempted_; }
    int failures() const { return failures_; }
    // The first failure as a line: the address and the cause; empty while there was none.
    const std::string& firstFailure() const { return firstFailure_; }
    // HOST:PORT as given.
    const std::string& name() const { return name_; }

  private:
    int socket_ = -1;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::string name_;
    int attempted_ = 0;
    int failures_ = 0;
    std::string firstFailure_;
};
