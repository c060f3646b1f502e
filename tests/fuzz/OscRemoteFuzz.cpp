// The remote control's decoding on any datagram: a request, a bundle of them, or a fault with
// a detail to say; a request decoded is written again as a message that decodes the same.
#include <lo/lo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "osc/OscReceiver.h"

using namespace quavomat::osc;

namespace {

// Turns a request back into the OSC message it stands for: the kind picks the path, and only
// Control and Instrument carry an argument, an int32 or a string. The fields a kind does not send
// are compared too, so decoding must give them the same values both times.
std::vector<uint8_t> encoded(const RemoteRequest& r) {
  std::string path;
  lo_message m = lo_message_new();
  switch (r.kind) {
    case RemoteRequest::Kind::Control:
      path = "/quavomat/control/" + r.name;
      lo_message_add_int32(m, r.value);
      break;
    case RemoteRequest::Kind::Panic:
      path = "/quavomat/panic";
      break;
    case RemoteRequest::Kind::State:
      path = "/quavomat/state";
      break;
    case RemoteRequest::Kind::Instrument:
      path = "/quavomat/instrument";
      lo_message_add_string(m, r.path.c_str());
      break;
  }
  // The length covers path, type tags and arguments, so the buffer is exactly as large as what
  // lo_message_serialise writes into it.
  std::vector<uint8_t> bytes(lo_message_length(m, path.c_str()));
  size_t size = bytes.size();
  lo_message_serialise(m, path.c_str(), bytes.data(), &size);
  lo_message_free(m);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoded d;
  decodeDatagram(data, size, d);
  for (const RemoteProblem& p : d.problems) FUZZ_CHECK(!p.detail.empty(), "a fault without a detail");
  for (const RemoteRequest& r : d.requests) {
    if (r.kind == RemoteRequest::Kind::Control)
      FUZZ_CHECK(!r.name.empty() && r.name.find('/') == std::string::npos, "a control name '%s'", r.name.c_str());
    const std::vector<uint8_t> again = encoded(r);
    Decoded back;
    decodeDatagram(again.data(), again.size(), back);
    // The count must be checked before requests[0] is read: FUZZ_CHECK aborts, so the index below
    // is reached only when exactly one request came back.
    FUZZ_CHECK(back.problems.empty() && back.requests.size() == 1, "its own message refused");
    const RemoteRequest& b = back.requests[0];
    FUZZ_CHECK(b.kind == r.kind && b.name == r.name && b.value == r.value && b.path == r.path,
               "the round trip changed the request");
  }
  return 0;
}
