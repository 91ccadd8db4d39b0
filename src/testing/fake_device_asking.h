// Devices that tell who they are, for tests of the scan: the answers each
// address gives, the description addresses an SSDP search finds and the
// descriptions found there. Every question is recorded.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "monitor/device_asking.h"

namespace brimol {

// Stands in for DeviceAsking in scan tests: answer() scripts what an address replies, and
// offerDescription() ties an address to a description URL and that URL to its description. ask,
// searchUpnp and describe serve these back under one mutex, each first recording the question. An
// unscripted address gets empty DeviceAnswers, and an unknown URL gets nullopt. searchUpnp returns
// every offered location whatever local address it is asked from, and all timeouts are ignored.
// asked() is a set, so repeated questions collapse, while fetched() and searchedFrom() keep order
// and duplicates. Offering a new URL for the same address replaces its location, but the old URL's
// description stays describable.
class FakeDeviceAsking final : public DeviceAsking {
 public:
  void answer(const std::string& ip, DeviceAnswers answers) {
    std::lock_guard lock(mu_);
    answers_[ip] = std::move(answers);
  }
  void offerDescription(const std::string& ip, const std::string& url, UpnpDescription description) {
    std::lock_guard lock(mu_);
    locations_[ip] = url;
    descriptions_[url] = std::move(description);
  }

  DeviceAnswers ask(const std::string& ip, std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    asked_.insert(ip);
    const auto it = answers_.find(ip);
    return it == answers_.end() ? DeviceAnswers{} : it->second;
  }
  UpnpLocations searchUpnp(const std::string& localIp, std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    searchedFrom_.push_back(localIp);
    return locations_;
  }
  std::optional<UpnpDescription> describe(const std::string& url, std::chrono::milliseconds) override {
    std::lock_guard lock(mu_);
    fetched_.push_back(url);
    const auto it = descriptions_.find(url);
    if (it == descriptions_.end()) return std::nullopt;
    return it->second;
  }

  std::set<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::string> fetched() const {
    std::lock_guard lock(mu_);
    return fetched_;
  }
  std::vector<std::string> searchedFrom() const {
    std::lock_guard lock(mu_);
    return searchedFrom_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, DeviceAnswers> answers_;
  UpnpLocations locations_;
  std::map<std::string, UpnpDescription> descriptions_;
  std::set<std::string> asked_;
  std::vector<std::string> fetched_;
  std::vector<std::string> searchedFrom_;
};

}  // namespace brimol
