#include "outputs/udpSender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(UdpAddress, TakesHostAndPortAndRefusesTheRest) {
    const UdpAddress v4 = parseUdpAddress("127.0.0.1:9000");
    EXPECT_EQ(v4.host, "127.0.0.1");
    EXPECT_EQ(v4.port, "9000");
    const UdpAddress v6 = parseUdpAddress("[::1]:65535");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, "65535");
    EXPECT_EQ(parseUdpAddress("localhost:010").port, "10");

    for (const char* bad :
         {"", "127.0.0.1", "127.0.0.1:", ":9000", "host:0", "host:65536",
          "host:99999999999999999999", "host:9x", "host:-1", "::1:9000", "[::1]9000", "[::1]:"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseUdpAddress(bad), AddressError);
    }
}

// A socket bound to a free port on the loopback.
class Receiver {
  public:
    Receiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Receiver() { close(fd_); }
    int port() const { return port_; }
    // The next datagram, or an empty text after a second without one.
    std::string receive() const {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 1000) != 1) return "";
        std::string datagram(65536, '\0');
        const ssize_t size = recv(fd_, datagram.data(), datagram.size(), 0);
        datagram.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        return datagram;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(UdpSender, SendsEachTextAsOneDatagram) {
    const Receiver receiver;
    UdpSender sender(parseUdpAddress("127.0.0.1:" + std::to_string(receiver.port())));
    const std::vector<std::string> texts = {"{\"frame\":0}", std::string(20000, 'x'), "{}"};
    for (const std::string& text : texts) sender.send(text);
    for (const std::string& text : texts) EXPECT_EQ(receiver.receive(), text);
}

// The receiver's port is closed: the ICMP errors that come back change nothing.
TEST(UdpSender, ANobodyListeningCostsNothing) {
    int port = 0;
    {
        const Receiver gone;
        port = gone.port();
    }
    UdpSender sender(parseUdpAddress("127.0.0.1:" + std::to_string(port)));
    for (int i = 0; i < 100; ++i) sender.send("{\"frame\":" + std::to_string(i) + "}");
    SUCCEED();
}

TEST(UdpSender, AHostThatDoesNotResolveIsAnAddressError) {
    EXPECT_THROW(UdpSender(parseUdpAddress("no-such-host.invalid:9000")), AddressError);
}

// Every datagram to a broadcast address fails with EACCES (the socket does not broadcast): the
// address is refused at once rather than failing the whole run in silence.
TEST(UdpSender, AnAddressNoDatagramCanReachIsRefused) {
    for (const char* address : {"255.255.255.255:9000", "127.255.255.255:9000"}) {
        try {
            UdpSender sender(parseUdpAddress(address));
            ADD_FAILURE() << address << " accepted";
        } catch (const AddressError& e) {
            EXPECT_NE(std::string(e.what()).find("broadcast"), std::string::npos) << e.what();
        }
    }
}

// A datagram that cannot be sent is lost, and counted; the first failure is kept as a line.
TEST(UdpSender, CountsWhatCannotBeSent) {
    const Receiver receiver;
    UdpSender sender(parseUdpAddress("127.0.0.1:" + std::to_string(receiver.port())));
    EXPECT_FALSE(sender.send(std::string(70000, 'x')));
    EXPECT_TRUE(sender.send("{}"));
    EXPECT_FALSE(sender.send(std::string(80000, 'y')));
    EXPECT_EQ(receiver.receive(), "{}");
    EXPECT_EQ(sender.attempted(), 3);
    EXPECT_EQ(sender.failures(), 2);
    EXPECT_EQ(sender.firstFailure().rfind("cannot send a record to 127.0.0.1:", 0), 0u)
        << sender.firstFailure();
    EXPECT_NE(sender.firstFailure().find("Message too long"), std::string::npos)
        << sender.firstFailure();
}

}  // namespace
