#pragma once

#include <string>

#include "agent/local_net.h"
#include "common/result.h"
#include "monitor/network_tables.h"
#include "platform/interfaces.h"

namespace brimol {

// Chooses the network to watch: the first private IPv4 address (10/8,
// 172.16/12, 192.168/16) with a prefix of 16 or more on an up, non-loopback,
// non-virtual interface (the one named `iface` when it is not empty) whose
// network holds the default gateway; else the first such address, with the
// network address plus one as its gateway. Error "no private IPv4 network
// found" when there is none; a failed interface listing is returned as is.
Result<LocalNet> localNet(const std::string& iface, const Interfaces& interfaces, const NetworkTables& tables);

// Docker, VM, VPN and tunnel interfaces, which never carry the home network.
bool isVirtualInterface(const std::string& name);

}  // namespace brimol
