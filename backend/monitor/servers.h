// Servers and their docker containers, read over one ssh connection per
// server per snapshot by a fixed read-only shell probe, and the two widgets
// built from what it printed.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "monitor/address_guard.h"
#include "monitor/config.h"
#include "monitor/records.h"

namespace monitor {

struct ContainerRaw {
  std::string name;
  std::string project;
  std::string service;
  std::string image;
  std::string state;
  std::string status;
  std::optional<double> mem;  // MB of 1,048,576 bytes
  std::optional<double> cpu;  // percent
  std::optional<uint64_t> restarts;
};

struct RemoteRaw {
  std::vector<ContainerRaw> containers;
  double memTotalMb = 0;
  double memAvailMb = 0;
  double swapTotal = 0;  // bytes
  double swapUsed = 0;   // bytes
  double diskPct = 0;
  bool reboot = false;
  bool docker = false;
};

// A raw record, or one failure code.
using ProbeResult = std::variant<RemoteRaw, std::string>;

inline constexpr const char* kProbeScript =
    "echo '##free'; free -b; echo '##df'; df -P -B1 /; echo '##stats'; docker stats --no-stream --format "
    "'{{json .}}' 2>/dev/null; echo '##ps'; docker ps -a --format '{{json .}}' 2>/dev/null || echo '##nodocker'; "
    "echo '##restarts'; docker inspect --format '{{.Name}} {{.RestartCount}}' $(docker ps -aq 2>/dev/null) "
    "2>/dev/null; echo '##reboot'; if test -f /var/run/reboot-required; then echo yes; else echo no; fi";

// The ssh arguments after the program, in order; the key path only when set.
// `address` is the vetted address of a host given by name: ssh connects to
// it (HostName) instead of resolving the name again, and still checks the
// host key filed under the name (HostKeyAlias).
std::vector<std::string> ssh_args(const std::string& host, const std::optional<std::string>& key_path,
                                  const std::optional<std::string>& address = std::nullopt);

// The probe's standard output as a raw record, or "parse".
ProbeResult parse_probe_output(std::string_view out);

// Megabytes of a docker MemUsage text ("12.5MiB / 1.944GiB").
std::optional<double> parse_mem_usage(std::string_view text);

ProbeResult collect_one_server(const ServerTarget& target);
// The same through a given ssh program and deadline (collect_one_server uses
// /usr/bin/ssh and 25 s).
// A host name is resolved once, every address checked, and ssh pointed at
// the first of them; a name that does not resolve is "ssh_failed".
ProbeResult collect_one_server_via(const ServerTarget& target, const std::string& ssh_program,
                                   unsigned deadline_secs, const Lookup& lookup = SystemLookup());
std::vector<std::pair<ServerTarget, ProbeResult>> collect_servers_raw(const std::vector<ServerTarget>& targets);

// The compose service a container runs, guessed from its name when the
// service label is missing.
std::string service_name(const ContainerRaw& c);
// The level of docker's state word (and, for stopped ones, the exit code).
Level container_state_level(std::string_view state, std::string_view status);

WidgetOut servers_widget(const std::vector<std::pair<ServerTarget, ProbeResult>>& results, const Thresholds& th,
                         uint64_t now);
// `restarts` maps "label|container" to the count seen last; it is updated.
WidgetOut containers_widget(const std::vector<std::pair<ServerTarget, ProbeResult>>& results, const Thresholds& th,
                            std::map<std::string, uint64_t>& restarts, uint64_t now);

}  // namespace monitor
