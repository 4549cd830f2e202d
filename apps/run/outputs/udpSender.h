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
// run: a receiver that is not listening, a full socket buffer or a datagram too large to send
// only lose that datagram.
class UdpSender {
  public:
    // Resolves the address; throws AddressError when it cannot.
    explicit UdpSender(const UdpAddress& address);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    void send(const std::string& text);

  private:
    int socket_ = -1;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
};
