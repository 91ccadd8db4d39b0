// The replies that routes give later (see LaterHandler), kept track of so
// that a server that stops can make every one still to come do nothing
// before its event loops, which would send them, are gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/http_reply.h"
#include "http/router.h"

namespace brimol {

class LaterReplies {
 public:
  // A reply to come: `send` hands it to its connection. Calling the Reply
  // this returns sends once; later calls, and any call after cancelAll(),
  // do nothing. The Reply holds `send` (and what it holds) until then.
  Reply add(std::function<void(HttpReply)> send);

  // Makes every reply still to come, and every one added from now on, do
  // nothing, and drops what their senders hold. Returns once no reply is
  // being sent any more.
  void cancelAll();

 private:
  struct Pending {
    std::mutex mu;
    std::function<void(HttpReply)> send;  // empty once sent or cancelled
  };

  std::mutex mu_;  // taken before any Pending's
  std::vector<std::weak_ptr<Pending>> pending_;
  bool cancelled_ = false;
};

}  // namespace brimol
