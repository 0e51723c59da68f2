// Parsing of VISA resource names. Keywords are matched without regard to case.
// Only raw TCP sockets are served by this library; well-formed names of every
// other interface are recognised so that they can be told apart from
// malformed names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::visa {

struct ResourceName {
  enum class Kind {
    Socket,       // TCPIP[board]::host::port::SOCKET, served here
    NotProvided,  // well-formed, but an interface or protocol this library does not provide
    Malformed,
  };
  Kind kind = Kind::Malformed;
  std::uint16_t interfaceType = 0;  // VI_INTF_* of the name's interface
  std::uint16_t board = 0;
  std::string host;  // as written; an IPv6 literal without its brackets
  std::uint16_t port = 0;
  // "TCPIP<board>::<host>::<port>::SOCKET", host as written (IPv6 in brackets).
  std::string canonical;
};

ResourceName ParseResourceName(std::string_view text);

}  // namespace zv::visa
