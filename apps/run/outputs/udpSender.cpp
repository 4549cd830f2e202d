/*
 * Parses a HOST:PORT text, resolves it and sends each record to it as one UDP datagram. Problems
 * with the address show early, as an AddressError from parseUdpAddress or from the constructor,
 * which also probes for a route. After that a datagram that cannot be sent does not end the run:
 * send returns false, counts the failure and keeps the text of the first one.
 */
#include "outputs/udpSender.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

UdpAddress parseUdpAddress(const std::string& text) {
    UdpAddress address;
    std::size_t colon = std::string::npos;
    if (!text.empty() && text[0] == '[') {
        // For "[a:b]:9000" the bracket closes at 4, so the host is "a:b", the separator is at 5
        // and the port is "9000".
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw AddressError(text + ": expected [HOST]:PORT");
        }
        address.host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        // Splits at the last colon. A colon left in the host means an IPv6 address without
        // brackets, where the port could not be told from the last group.
        colon = text.rfind(':');
        if (colon == std::string::npos) throw AddressError(text + ": expected HOST:PORT");
        address.host = text.substr(0, colon);
        if (address.host.find(':') != std::string::npos) {
            throw AddressError(text + ": write an IPv6 host in brackets, [HOST]:PORT");
        }
    }
    address.port = text.substr(colon + 1);
    if (address.host.empty()) throw AddressError(text + ": the host is missing");
    if (address.port.empty()) throw AddressError(text + ": the port is missing");
    long port = 0;
    for (const char c : address.port) {
        // The range is tested before each further digit, so port never grows past 655359 and
        // cannot overflow, however long the text is.
        if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) {
            throw AddressError(text + ": the port must be a number from 1 to 65535");
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        throw AddressError(text + ": the port must be a number from 1 to 65535");
    }
    // Writes the number back without leading zeros: "0080" becomes "80".
    address.port = std::to_string(port);
    return address;
}

namespace {

// Connecting a UDP socket sends nothing but asks the kernel for a route, and whether the socket
// may send there: what every datagram to the address would meet. A socket of its own, so that the
// one that sends stays unconnected.
void checkReachable(const sockaddr* address, socklen_t length, int family,
                    const std::string& name) {
    const int probe = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without a probe socket nothing is known about the address, so it is not refused.
    if (probe < 0) return;
    const bool connected = ::connect(probe, address, length) == 0;
    // Read before close, which may change errno.
    const int error = errno;
    ::close(probe);
    if (connected) return;
    std::string why = std::strerror(error);
    // The kernel refuses a broadcast address with EACCES unless the socket has SO_BROADCAST set,
    // which it has not here.
    if (error == EACCES) why = "it is a broadcast address, and records are not broadcast";
    if (error == ENETUNREACH) why += " (no route leads to it)";
    throw AddressError(name + ": no datagram can be sent to it: " + why);
}

}  // namespace

UdpSender::UdpSender(const UdpAddress& address) : name_(address.host + ":" + address.port) {
    addrinfo hints{};
    // Accepts IPv4 and IPv6 alike. The port is already a plain number, so AI_NUMERICSERV spares a
    // lookup of service names.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (error != 0) {
        throw AddressError(address.host + ":" + address.port + ": " + gai_strerror(error));
    }
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        // Takes the first candidate that a socket can be made for. The size test comes first
        // because the address is copied into address_, and that copy is what lets the list be
        // freed below.
        if (candidate->ai_addrlen > sizeof address_) continue;
        socket_ = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                           candidate->ai_protocol);
        if (socket_ < 0) continue;
        std::memcpy(&address_, candidate->ai_addr, candidate->ai_addrlen);
        addressLength_ = candidate->ai_addrlen;
        break;
    }
    freeaddrinfo(found);
    if (socket_ < 0) {
        throw AddressError(address.host + ":" + address.port +
                           ": no socket for it: " + std::strerror(errno));
    }
    try {
        checkReachable(reinterpret_cast<const sockaddr*>(&address_), addressLength_,
                       address_.ss_family, name_);
    } catch (...) {
        ::close(socket_);
        // A constructor that throws gets no destructor call, so the socket has to be closed here.
        socket_ = -1;
        throw;
    }
}

UdpSender::~UdpSender() {
    if (socket_ >= 0) ::close(socket_);
}

// MSG_DONTWAIT makes a full send buffer a failed record instead of a wait that would hold up the
// caller. True means that the kernel took the datagram, not that it arrived.
bool UdpSender::send(const std::string& text) {
    // An unconnected socket never hears of the receiver's ICMP errors, so nothing is retried.
    const ssize_t sent = ::sendto(socket_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address_), addressLength_);
    // Counts every try, sent or not, so failures_ can be set against it.
    ++attempted_;
    if (sent >= 0) return true;
    // Only the first failure is put into words; later ones just raise the count.
    if (failures_++ == 0) {
        firstFailure_ = "cannot send a record to " + name_ + ": " + std::strerror(errno) +
                        "; the records that cannot be sent are counted";
    }
    return false;
}
