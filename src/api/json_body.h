// Request bodies: one JSON value read into a record, keys matched without
// regard to case, unknown keys ignored, absent keys left at their zero value.
#pragma once

#include <string_view>

#include "common/json_reader.h"
#include "common/result.h"

namespace brimol {

// `body` decoded into a fresh T. Errors (not JSON, not an object — null
// included —, or a member of another type than its field's) carry the
// decoder's message.
template <class T>
Result<T> decodeJsonBody(std::string_view body) {
  auto document = parseJson(body);
  if (!document) return Error(ErrorCode::badInput, document.error().message());
  if (!document->is_object()) return Error(ErrorCode::badInput, "the request body is not a JSON object");
  T record{};
  JsonDecoder decoder;
  decoder.decode(*document, record);
  if (decoder.error()) return Error(ErrorCode::badInput, decoder.error()->message());
  return record;
}

}  // namespace brimol
