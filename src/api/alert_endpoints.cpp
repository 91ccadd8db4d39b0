/*
 * Thin handlers that pass both alert requests to ControlActions and wrap its result as JSON.
 */
#include "api/alert_endpoints.h"

namespace brimol {

HttpReply handleOutbox(const ControlActions& actions, const HttpRequest&) { return jsonReply(actions.outboxReport()); }

HttpReply handleTestAlert(const ControlActions& actions, const HttpRequest&) { return jsonReply(actions.testAlerts()); }

}  // namespace brimol
