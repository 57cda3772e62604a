#pragma once

#include <QString>
#include <memory>

#include "port/SerialPort.h"

namespace kelvra {

// RS-485 lines reached through an Ethernet converter, behind the serial
// port seam:
//   tcp://HOST:PORT         RTU over TCP: the line's bytes as they are;
//   modbus-tcp://HOST:PORT  a Modbus TCP gateway: each request goes out in an
//                           MBAP header (transaction id, protocol 0, length,
//                           the unit's address as unit id) without its CRC;
//                           each answer comes back to the link as the RTU
//                           frame it stands for (address, PDU, CRC), so that
//                           the link checks it as any other. An answer whose
//                           transaction or protocol id is not the request's
//                           is handed over with the address 0, which no unit
//                           answers from: the link refuses it as an answer
//                           of another unit.
enum class NetworkKind { None, RtuOverTcp, ModbusTcp };
NetworkKind NetworkKindOf(const QString& portName);
// Host and port of a network port name; false when the name is not one or
// its port number is not 1..65535.
bool SplitNetworkAddress(const QString& portName, QString* host, quint16* port);
// Why a port name that looks like a network address ("SCHEME://...") is not
// one Kelvra can open: an unknown scheme, no host, no port number or one out
// of 1..65535. Empty for a good network address and for every other name (a
// serial port's name is checked by opening it).
QString NetworkAddressProblem(const QString& portName);

std::unique_ptr<SerialPort> MakeNetworkPort(NetworkKind kind);

}  // namespace kelvra
