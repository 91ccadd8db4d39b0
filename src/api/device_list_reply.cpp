#include "api/device_list_reply.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/state.h"
#include "common/ip_address.h"
#include "common/json_writer.h"

namespace brimol {

namespace {

// About the most bytes one device takes as JSON, so that the list's text is
// made in one allocation rather than copied as it grows.
constexpr size_t kDeviceJsonBytes = 256;

std::string encodeDeviceList(const std::vector<Device>& devices) {
  // Sorted as pointers with each address read once. stable_sort only ever
  // merges within bounds, so it stays safe where the order is no strict
  // weak order (IPv4 and other texts mixed), which std::sort's unguarded
  // scans are not.
  std::vector<std::pair<IpOrderKey, const Device*>> order;
  order.reserve(devices.size());
  for (const Device& device : devices) order.emplace_back(ipOrderKey(device.ip), &device);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return ipKeyLess(a.first, b.first); });
  JsonWriter out;
  out.reserve(devices.size() * kDeviceJsonBytes + 3);  // with "[", "]" and the reply's newline
  out.beginArray();
  for (const auto& [key, device] : order) encodeJson(out, *device);
  out.endArray();
  return std::move(jsonReply(std::move(out)).body);
}

}  // namespace

HttpReply DeviceListReply::reply(const State& st) {
  std::lock_guard lock(mu_);
  // Read before the copy: the body made from the copy is at least this new,
  // and a later change moves the revision past it.
  const uint64_t revision = st.devicesRevision();
  if (!body_ || revision != revision_) {
    body_ = std::make_shared<const std::string>(encodeDeviceList(st.devices()));
    revision_ = revision;
  }
  HttpReply reply;
  reply.contentType = "application/json";
  reply.sharedBody = body_;
  return reply;
}

}  // namespace brimol
