/*
 * Picks a device's name and model from its answers, taking the first candidate that learntText
 * leaves non-empty.
 */
#include "monitor/device_answers.h"

#include <initializer_list>

#include "monitor/learnt_text.h"

namespace brimol {

namespace {

// A candidate learntText empties is skipped, so an unusable mDNS name falls through to NetBIOS.
std::string firstLearnt(std::initializer_list<std::string_view> told) {
  for (std::string_view text : told) {
    if (std::string learnt = learntText(text); !learnt.empty()) return learnt;
  }
  return {};
}

}  // namespace

std::string answeredName(const DeviceAnswers& answers) {
  // A missing UPnP description gives an empty view, skipped like any other.
  return firstLearnt({answers.mdns.hostName(), answers.netbiosName,
                      answers.upnp ? std::string_view(answers.upnp->friendlyName) : std::string_view()});
}

std::string answeredModel(const DeviceAnswers& answers) {
  return firstLearnt(
      {answers.upnp ? std::string_view(answers.upnp->modelName) : std::string_view(), answers.mdns.model});
}

}  // namespace brimol
